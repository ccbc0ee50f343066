// The PNG codec against libpng, over every colour type, bit depth, interlace
// and filter, plus the file-level rules and broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "PngTestSupport.h"
#include "imaging/PngPicture.h"

using namespace imaging;
using namespace pngtest;

namespace {

// One colour type and bit depth combination, as written into the header.
struct TDepthCase {
    int ColorType, BitDepth;
};
// The fifteen colour type and bit depth pairs the PNG format allows. Both round-trip tests walk
// all of them.
const TDepthCase AllPairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// The random start state is printed so a failing case can be rebuilt alone by seeding a generator
// with it.
std::string Describe(const TPngSpec& s, uint32_t rngState) {
    std::ostringstream o;
    o << "type " << s.ColorType << " depth " << s.BitDepth << " interlace " << s.Interlace << " size " << s.Width
      << "x" << s.Height << " filters " << s.Filters << " random start " << rngState << " extras g" << s.Extra.Gamma
      << " t" << s.Extra.Trns << " x" << s.Extra.Text << " z" << s.Extra.ZText << " p" << s.Extra.Phys;
    return o.str();
}

// FAIL() returns from this helper on the first differing sample, so only one pixel is reported per
// call. With compareAlpha false, only the first three bytes of each four are checked.
void ExpectSamePixels(const TRGBA& want, const TRGBA& got, bool compareAlpha) {
    ASSERT_EQ(want.Width, got.Width);
    ASSERT_EQ(want.Height, got.Height);
    for (uint32_t y = 0; y < want.Height; ++y)
        for (uint32_t x = 0; x < want.Width; ++x) {
            const uint8_t* a = want.Pixels.data() + (size_t(y) * want.Width + x) * 4;
            const uint8_t* b = got.Pixels.data() + (size_t(y) * want.Width + x) * 4;
            for (int c = 0; c < (compareAlpha ? 4 : 3); ++c)
                if (a[c] != b[c]) {
                    FAIL() << "pixel (" << x << "," << y << ") channel " << c << ": libpng " << int(a[c]) << ", ours "
                           << int(b[c]);
                }
        }
}

// Grey and RGB transparency compares colours after 16-bit samples lost their
// low byte, so their alpha only agrees up to 8 bits per sample.
bool AlphaComparable(const TPngSpec& s) { return !(s.Extra.Trns && s.BitDepth == 16); }

}  // namespace

// Declared here because the encoding test uses it before its definition further down.
bool CheckerRejects(const std::string& file);

// 15 pairs x 2 interlace modes x 6 filter sets x 5 sizes gives 900 files written by libpng and
// decoded by both readers.
TEST(PngDecoding, AgreesWithLibpngOnEveryColourTypeDepthInterlaceAndFilter) {
    const int filterSets[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                              PNG_ALL_FILTERS};
    const uint32_t sizes[][2] = {{1, 1}, {1, 9}, {7, 3}, {13, 17}, {33, 8}};
    // Fixed seed: the outer generator only hands out one start state per case.
    uint32_t start = 20261212;
    std::mt19937 rng(start);
    for (const auto& pair : AllPairs)
        for (int interlace = 0; interlace <= 1; ++interlace)
            for (int f : filterSets)
                for (const auto& sz : sizes) {
                    TPngSpec s;
                    s.ColorType = pair.ColorType;
                    s.BitDepth = pair.BitDepth;
                    s.Interlace = interlace;
                    s.Filters = f;
                    s.Width = sz[0];
                    s.Height = sz[1];
                    // Each case gets its own generator from this state, so its extras and pixel
                    // rows depend only on the printed value. Changing the order or number of r()
                    // draws below changes every later row for that state.
                    const uint32_t state = rng();
                    std::mt19937 r(state);
                    s.Extra.Gamma = r() % 2;
                    // Only grey, RGB and palette types take a transparency chunk. Short-circuiting
                    // means the draw happens only for those types, which shifts the later draws
                    // for the other types.
                    s.Extra.Trns = (s.ColorType == 0 || s.ColorType == 2 || s.ColorType == 3) && r() % 2;
                    s.Extra.Text = r() % 2;
                    s.Extra.ZText = r() % 2;
                    s.Extra.Phys = r() % 2;
                    SCOPED_TRACE(Describe(s, state));
                    const std::string file = LibpngWrite(s, RandomRows(s, r));
                    TPngPicture png;
                    ASSERT_NO_THROW(png.LoadFromBytes(file));
                    ExpectSamePixels(LibpngRead(file), OurRGBA(png), AlphaComparable(s));
                    // The test stops at the first failing file instead of reporting hundreds of
                    // follow-on failures.
                    if (HasFatalFailure() || HasFailure()) return;
                }
}

TEST(PngEncoding, LibpngReadsBackWhatWeWriteForEveryLayoutFilterSetAndInterlace) {
    // The empty set 0 and the mask 0x1F are included alongside each single filter and the Sub plus
    // Up pair.
    const TFilters filterSets[] = {0,
                                   FilterBit(pfNone),
                                   FilterBit(pfSub),
                                   FilterBit(pfUp),
                                   FilterBit(pfAverage),
                                   FilterBit(pfPaeth),
                                   TFilters(FilterBit(pfSub) | FilterBit(pfUp)),
                                   TFilters(0x1F)};
    uint32_t start = 777;
    std::mt19937 rng(start);
    // pngcheck is optional; without it on the path, the independent check below is skipped.
    const bool haveChecker = std::system("command -v pngcheck >/dev/null 2>&1") == 0;
    for (const auto& pair : AllPairs)
        for (int interlaceIn = 0; interlaceIn <= 1; ++interlaceIn)
            for (uint8_t interlaceOut = 0; interlaceOut <= 1; ++interlaceOut)
                for (TFilters f : filterSets) {
                    TPngSpec s;
                    s.ColorType = pair.ColorType;
                    s.BitDepth = pair.BitDepth;
                    s.Interlace = interlaceIn;
                    const uint32_t state = rng();
                    std::mt19937 r(state);
                    // Random sizes from 1 x 1 up to 21 x 11 cover partial bytes at low depths and
                    // short interlace passes.
                    s.Width = 1 + r() % 21;
                    s.Height = 1 + r() % 11;
                    s.Extra.Trns = s.ColorType == 3 && r() % 2;
                    s.Extra.Text = r() % 2;
                    SCOPED_TRACE(Describe(s, state) + " saved with filters " + std::to_string(f) + " interlace " +
                                 std::to_string(interlaceOut));
                    const std::string file = LibpngWrite(s, RandomRows(s, r));
                    TPngPicture png;
                    // The libpng file is loaded, and then the save settings under test replace
                    // whatever the load set.
                    png.LoadFromBytes(file);
                    png.Filters = f;
                    png.InterlaceMethod = interlaceOut;
                    // Compression levels 0 through 9 are drawn at random, one per case.
                    png.CompressionLevel = uint8_t(r() % 10);
                    const std::string saved = png.SaveToBytes();
                    TRGBA back;
                    // Pixels are compared with alpha, libpng's reading of the original against
                    // libpng's reading of our output.
                    ASSERT_NO_THROW(back = LibpngRead(saved));
                    ExpectSamePixels(LibpngRead(file), back, true);
                    // Offset 28 is the signature (8), the header's length and name (8), then
                    // width, height, depth, colour type, compression and filter (12), which lands
                    // on the interlace byte.
                    EXPECT_EQ(uint8_t(saved[8 + 8 + 12]), interlaceOut) << "interlace byte of the written header";
                    // The independent checker runs only for the 0x1F set, once per layout and
                    // interlace pair, to keep the number of processes down.
                    if (f == 0x1F && haveChecker) {
                        EXPECT_FALSE(CheckerRejects(saved)) << "the independent checker rejects what we wrote";
                    }
                    if (HasFailure()) return;
                }
}

TEST(PngEncoding, SixteenBitSamplesAreWrittenWithLowBytesOfZero) {
    TPngSpec s;
    s.ColorType = 0;
    s.BitDepth = 16;
    s.Width = 2;
    s.Height = 1;
    // Two 16-bit grey samples, 0x1234 and 0xABCD, in big-endian order.
    std::vector<std::vector<uint8_t>> rows{{0x12, 0x34, 0xAB, 0xCD}};
    TPngPicture png;
    png.LoadFromBytes(LibpngWrite(s, rows));
    // Reading keeps the high byte of each sample, so 0x1234 shows as grey 0x12.
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(0x12, 0x12, 0x12));
    EXPECT_EQ(png.GetPixel(1, 0), RGBColor(0xAB, 0xAB, 0xAB));
    png.Filters = FilterBit(pfNone);
    const std::string saved = png.SaveToBytes();
    // Read the raw 16-bit samples back without transformations.
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorFn, PngWarnFn);
    png_infop info = png_create_info_struct(p);
    TReadState st{&saved, 0};
    png_set_read_fn(p, &st, ReadFn);
    png_read_info(p, info);
    // One row of 2 pixels x 2 bytes per 16-bit sample.
    std::vector<uint8_t> row(4);
    png_read_row(p, row.data(), nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    // The high bytes survive and each low byte is written as zero.
    EXPECT_EQ(row, (std::vector<uint8_t>{0x12, 0, 0xAB, 0}));
}

TEST(PngEncoding, ColourKeyOfSixteenBitGreyAndRgbStillMatchesItsPixelsWhenSaved) {
    // Two pixels: the first is the key colour; libpng reads the saved file.
    struct Case {
        const char* Name;
        int ColorType, Depth;
        // Key holds the raw tRNS payload loaded from the file. When it is empty, SetKey is applied
        // through SetTransparentColor instead, and SetKey is ignored otherwise.
        std::string Pixels, Key;  // raw samples of two pixels; tRNS data ("" = set by colour)
        TColor SetKey;
    } cases[] = {
        {"grey 16, loaded key", 0, 16, std::string("\x12\x34\xAB\xCD", 4), std::string("\x12\x34", 2), 0},
        {"rgb 16, loaded key", 2, 16, std::string("\x12\x34\x56\x78\x9A\xBC\xAB\xCD\x01\x02\x03\x04", 12),
         std::string("\x12\x34\x56\x78\x9A\xBC", 6), 0},
        {"rgb 8, loaded key", 2, 8, std::string("\x12\x56\x9A\xAB\x01\x03", 6), std::string("\0\x12\0\x56\0\x9A", 6),
         0},
        {"grey 16, key set", 0, 16, std::string("\x12\x34\xAB\xCD", 4), "", RGBColor(0x12, 0x12, 0x12)},
        {"rgb 16, key set", 2, 16, std::string("\x12\x34\x56\x78\x9A\xBC\xAB\xCD\x01\x02\x03\x04", 12), "",
         RGBColor(0x12, 0x56, 0x9A)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is built by hand: header, optional tRNS, one unfiltered image data chunk, then
        // the end chunk.
        std::string file = Signature() + Ihdr(2, 1, c.Depth, c.ColorType);
        if (!c.Key.empty()) file += Chunk("tRNS", c.Key);
        file += Chunk("IDAT", Deflate(Unfiltered({c.Pixels}))) + Chunk("IEND", "");
        TPngPicture png;
        png.LoadFromBytes(file);
        if (c.Key.empty()) png.SetTransparentColor(c.SetKey);
        // The key must match the first pixel as read, including for 16-bit keys whose low bytes
        // differ from the pixel's stored low bytes.
        EXPECT_EQ(png.TransparentColor(), png.GetPixel(0, 0));
        const std::string saved = png.SaveToBytes();
        const TRGBA back = LibpngRead(saved);
        // Byte 3 is the alpha of pixel 0 and byte 7 the alpha of pixel 1 in libpng's RGBA output.
        EXPECT_EQ(back.Pixels[3], 0) << "the key pixel is transparent";
        EXPECT_EQ(back.Pixels[7], 255) << "the other pixel is opaque";
        TPngPicture again;
        again.LoadFromBytes(saved);
        // Reloading the saved file must give a key that still matches the pixel, so the written
        // tRNS agrees with the written samples.
        EXPECT_EQ(again.TransparentColor(), again.GetPixel(0, 0));
    }
}

TEST(PngDecoding, TwoBitGreyShowsTheFourLevels) {
    // One row: values 0, 1, 2, 3 packed into one byte.
    const std::string file = Signature() + Ihdr(4, 1, 2, 0) +
                             Chunk("IDAT", Deflate(Unfiltered({std::string(1, char(0x1B))}))) + Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    // Each 2-bit value v scales to v x 85, since 255 / 3 = 85.
    const uint8_t levels[] = {0, 85, 170, 255};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(png.GetPixel(x, 0), RGBColor(levels[x], levels[x], levels[x])) << x;
    // Saved as 4-bit grey, the same levels come back through libpng.
    TRGBA back = LibpngRead(png.SaveToBytes());
    // Only the red byte of each RGBA pixel is checked, since grey gives equal channels.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(back.Pixels[size_t(x) * 4], levels[x]) << x;
}

TEST(PngDecoding, GammaChunkMapsStoredColoursThroughItsTable) {
    // gAMA 100000: displayed = (v / 255) ^ (1 / 2.2) x 255.
    const std::string file = Signature() + Ihdr(3, 1, 8, 2) + Chunk("gAMA", BE32(100000)) +
                             Chunk("IDAT", Deflate(Unfiltered({std::string("\x00\x40\x80\xff\x01\x10\x00\x00\x00", 9)}))) +
                             Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    // (64/255)^(1/2.2)*255 = 136.03; (128/255)^(1/2.2)*255 = 186.42; 1 -> 20.54; 16 -> 72.44
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(0, 136, 186));
    // 20.54 rounds up to 21 and 72.44 down to 72, so the table rounds to the nearest value.
    EXPECT_EQ(png.GetPixel(1, 0), RGBColor(255, 21, 72));
    // Zero maps to zero under any gamma, so black stays black.
    EXPECT_EQ(png.GetPixel(2, 0), RGBColor(0, 0, 0));
    // Saving turns the colours back into the stored values.
    TRGBA back = LibpngRead(png.SaveToBytes());
    EXPECT_EQ(back.Pixels[0], 0);
    EXPECT_EQ(back.Pixels[1], 0x40);
    EXPECT_EQ(back.Pixels[2], 0x80);
    EXPECT_EQ(back.Pixels[4], 0xFF);
    EXPECT_EQ(back.Pixels[5], 0x01);
    EXPECT_EQ(back.Pixels[6], 0x10);
}

TEST(PngDecoding, GammaIsAppliedOnceToPaletteColours) {
    const std::string file = Signature() + Ihdr(1, 1, 8, 3) + Chunk("gAMA", BE32(100000)) +
                             Chunk("PLTE", std::string("\x40\x80\x10", 3)) +
                             Chunk("IDAT", Deflate(std::string("\0\0", 2))) + Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    // 0x40, 0x80 and 0x10 after one gamma step, matching the values traced in the previous test. A
    // second step would give larger values.
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(136, 186, 72));
    // ToImage must give the same single-corrected colour as GetPixel.
    EXPECT_EQ(png.ToImage().pixel(0, 0), qRgb(136, 186, 72));
    // Setting the colour read back keeps the pixel, and saving restores the
    // stored palette.
    png.SetPixel(0, 0, png.GetPixel(0, 0));
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(136, 186, 72));
    const pngtest::TRGBA back = LibpngRead(png.SaveToBytes());
    // Saving writes the stored palette, not the corrected colours.
    EXPECT_EQ(back.Pixels[0], 0x40);
    EXPECT_EQ(back.Pixels[1], 0x80);
    EXPECT_EQ(back.Pixels[2], 0x10);
}

TEST(PngDecoding, OnePixelWideInterlacedImageSkipsTheEmptyPasses) {
    TPngSpec s;
    s.ColorType = 6;
    s.Width = 1;
    // With one column, Adam7 passes 2, 4 and 6 start at columns 4, 2 and 1 and hold no pixels.
    // Eleven rows give every other pass rows to decode.
    s.Height = 11;
    s.Interlace = 1;
    std::mt19937 r(5);
    const std::string file = LibpngWrite(s, RandomRows(s, r));
    TPngPicture png;
    png.LoadFromBytes(file);
    ExpectSamePixels(LibpngRead(file), OurRGBA(png), true);
}

TEST(PngDecoding, FirstRowOfAnInterlacePassWithUpFilterSeesAZeroRowAbove) {
    // 2 x 2 interlaced grey: pass 1 (0,0), pass 6 (1,0), pass 7 row 1. Every
    // pass row uses Up, so wrong "previous rows" would change the values.
    const std::string data = std::string("\x02\x10", 2) + std::string("\x02\x20", 2) + std::string("\x02\x30\x40", 3);
    // The trailing 1 passed to Ihdr turns on interlacing.
    const std::string file =
        Signature() + Ihdr(2, 2, 8, 0, 1) + Chunk("IDAT", Deflate(data)) + Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    // Up on a pass's first row adds zero, so each stored byte is the pixel itself.
    EXPECT_EQ(GetRValue(png.GetPixel(0, 0)), 0x10);
    EXPECT_EQ(GetRValue(png.GetPixel(1, 0)), 0x20);
    EXPECT_EQ(GetRValue(png.GetPixel(0, 1)), 0x30);
    EXPECT_EQ(GetRValue(png.GetPixel(1, 1)), 0x40);
    ExpectSamePixels(LibpngRead(file), OurRGBA(png), true);
}

TEST(PngDecoding, ImageDataSplitOverManyChunksEmptyOnesAmongThemDecodesAsOneChunk) {
    TPngSpec s;
    s.ColorType = 2;
    s.Width = 9;
    s.Height = 5;
    std::mt19937 r(9);
    std::vector<std::string> rows;
    for (auto& row : RandomRows(s, r)) rows.emplace_back(row.begin(), row.end());
    // z is the whole compressed stream. The cases cut it into pieces at different points.
    const std::string z = Deflate(Unfiltered(rows));
    const std::string whole = Signature() + Ihdr(9, 5, 8, 2) + Chunk("IDAT", z) + Chunk("IEND", "");
    // Each split gives the lengths of the image data chunks in order; 0 is an
    // empty chunk and the rest of the data goes into a last chunk.
    struct Case {
        const char* Name;
        std::vector<size_t> Lengths;
    } cases[] = {
        {"one byte each", std::vector<size_t>(z.size() - 1, 1)},
        {"empty between two halves", {z.size() / 2, 0}},
        {"empty first", {0}},
        {"several empty between", {10, 0, 0, 0, 7, 0}},
        {"empty between every byte", [&] {
             std::vector<size_t> v;
             // For a stream of n bytes this gives n - 1 one-byte chunks, each followed by an empty
             // chunk, with the last byte placed after them.
             for (size_t i = 1; i < z.size(); ++i) v.insert(v.end(), {1, 0});
             return v;
         }()},
    };
    TPngPicture b;
    b.LoadFromBytes(whole);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string split = Signature() + Ihdr(9, 5, 8, 2);
        size_t at = 0;
        for (size_t n : c.Lengths) {
            split += Chunk("IDAT", z.substr(at, n));
            at += n;
        }
        // The remainder, possibly empty when the lengths cover all of z, always goes into a last
        // chunk before the end chunk.
        split += Chunk("IDAT", z.substr(at)) + Chunk("IEND", "");
        TPngPicture a;
        ASSERT_NO_THROW(a.LoadFromBytes(split));
        // The split file must agree with libpng's reading of it, and with our own reading of the
        // unsplit file.
        ExpectSamePixels(LibpngRead(split), OurRGBA(a), true);
        ExpectSamePixels(OurRGBA(b), OurRGBA(a), true);
        int idats = 0;
        for (auto& ch : a.Chunks) idats += ch->Name == "IDAT";
        // However the data was split, the loaded chunk list holds one merged image data chunk.
        EXPECT_EQ(idats, 1);
    }
}

TEST(PngDecoding, BytesAfterTheCompressedStreamInsideTheImageDataAreIgnored) {
    // A large image data chunk whose compressed stream ends inside the first
    // 65535 bytes, followed by padding up to the chunk's end.
    std::string row(300, 'a');
    // Forty rows of 300 'a' bytes fill a 100-pixel RGB row each, which compresses to a short
    // stream.
    std::vector<std::string> rows(40, row);
    // 100000 filler bytes follow the end of the stream inside the same chunk.
    std::string data = Deflate(Unfiltered(rows)) + std::string(100000, '\x5A');
    const std::string file = Signature() + Ihdr(100, 40, 8, 2) + Chunk("IDAT", data) + Chunk("IEND", "");
    TPngPicture png;
    ASSERT_NO_THROW(png.LoadFromBytes(file));
    // The bottom-right pixel proves the whole image decoded; 'a' in every channel gives grey 0x61.
    EXPECT_EQ(png.GetPixel(99, 39), RGBColor('a', 'a', 'a'));
}

TEST(PngEncoding, ImageDataIsCutIntoChunksOfMaxIdatSizeWithNoEmptyLastChunk) {
    // Noise does not compress, so the data spans several chunks.
    std::mt19937 r(3);
    std::vector<std::string> rows;
    // Random bytes in 600-byte rows make a 200 x 200 RGB image whose compressed size needs more
    // than one chunk.
    for (int y = 0; y < 200; ++y) {
        std::string s(600, '\0');
        for (auto& c : s) c = char(r());
        rows.push_back(s);
    }
    const std::string file = Signature() + Ihdr(200, 200, 8, 2) + Chunk("IDAT", Deflate(Unfiltered(rows))) +
                             Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    png.Filters = FilterBit(pfNone);
    const std::string saved = png.SaveToBytes();
    std::vector<uint32_t> sizes;
    // The walk starts after the 8-byte signature, and each chunk spans 12 + len bytes: length,
    // name and CRC around the data.
    for (size_t pos = 8; pos + 8 <= saved.size();) {
        uint32_t len = (uint8_t(saved[pos]) << 24) | (uint8_t(saved[pos + 1]) << 16) | (uint8_t(saved[pos + 2]) << 8) |
                       uint8_t(saved[pos + 3]);
        if (saved.compare(pos + 4, 4, "IDAT") == 0) sizes.push_back(len);
        pos += 12 + len;
    }
    ASSERT_GE(sizes.size(), 2u);
    // Every chunk but the last holds exactly 65535 bytes.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u) << i;
    // The last chunk is neither empty nor larger than the others.
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), 65535u);
    ExpectSamePixels(LibpngRead(file), LibpngRead(saved), true);
}

TEST(PngEncoding, DataOfExactlyTwoChunksWritesNoEmptyThirdChunk) {
    // Grey + alpha, 65524 x 1, stored without compression and without
    // filtering: zlib's output is exactly 2 x 65535 bytes.
    std::string row(1, '\0');
    // The row is filter byte 0 followed by 65524 x 2 grey and alpha samples, 131049 bytes in all.
    // Level 0 stores them without compression.
    for (uint32_t x = 0; x < 65524u * 2; ++x) row += char((x * 7) & 0xFF);
    TPngPicture png;
    png.LoadFromBytes(Signature() + Ihdr(65524, 1, 8, 4) + Chunk("IDAT", Deflate(row, 0)) + Chunk("IEND", ""));
    png.Filters = FilterBit(pfNone);
    png.CompressionLevel = 0;
    const std::string saved = png.SaveToBytes();
    std::vector<uint32_t> sizes;
    for (size_t pos = 8; pos + 8 <= saved.size();) {
        uint32_t len = (uint8_t(saved[pos]) << 24) | (uint8_t(saved[pos + 1]) << 16) | (uint8_t(saved[pos + 2]) << 8) |
                       uint8_t(saved[pos + 3]);
        if (saved.compare(pos + 4, 4, "IDAT") == 0) sizes.push_back(len);
        pos += 12 + len;
    }
    // The data fills exactly two chunks, and no empty third chunk follows.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{65535, 65535}));
    // Byte 15 is the alpha of pixel 3, which came from sample 7, giving (7 x 7) & 0xFF = 49.
    EXPECT_EQ(LibpngRead(saved).Pixels[3 * 4 + 3], uint8_t((7 * 7) & 0xFF));
}

namespace {
// The filter type bytes of a saved non-interlaced image.
std::vector<int> FilterTypesOf(const std::string& file, uint32_t rowBytes, uint32_t height) {
    // All image data chunks are joined in file order before inflating, since a row may cross a
    // chunk boundary.
    std::string z;
    for (size_t pos = 8; pos + 8 <= file.size();) {
        uint32_t len = (uint8_t(file[pos]) << 24) | (uint8_t(file[pos + 1]) << 16) | (uint8_t(file[pos + 2]) << 8) |
                       uint8_t(file[pos + 3]);
        if (file.compare(pos + 4, 4, "IDAT") == 0) z += file.substr(pos + 8, len);
        pos += 12 + len;
    }
    // Each row is one filter byte plus rowBytes bytes, which holds only for non-interlaced images.
    // The result of uncompress is not checked.
    std::string raw(size_t(rowBytes + 1) * height, '\0');
    uLongf n = uLongf(raw.size());
    uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size()));
    std::vector<int> types;
    // The filter type is the first byte of each row in the inflated data.
    for (uint32_t y = 0; y < height; ++y) types.push_back(uint8_t(raw[size_t(y) * (rowBytes + 1)]));
    return types;
}
}  // namespace

TEST(PngEncoding, RowFilterIsChosenFromTheEnabledSet) {
    // Grey rows: one of all-different bytes, one of a repeated pattern.
    std::string distinct, ramp;
    // Triangular numbers 0, 1, 3, 6, ...: their differences 1, 2, 3, ... are all different too.
    for (int i = 0; i < 16; ++i) distinct += char(i * (i + 1) / 2);  // Sub and Up rows all different
    // 0, 3, 6, ... 45: under Sub every byte after the first becomes 3.
    for (int i = 0; i < 16; ++i) ramp += char(i * 3);
    struct TCase {
        const char* Name;
        TFilters Filters;
        std::vector<std::string> Rows;
        std::vector<int> Expected;
    };
    // Expected values are PNG filter type bytes: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth.
    const TCase cases[] = {
        {"Paeth alone is used on every row", FilterBit(pfPaeth), {distinct, ramp, distinct}, {4, 4, 4}},
        {"Sub and Up on all-different bytes fall back to None", TFilters(FilterBit(pfSub) | FilterBit(pfUp)),
         {distinct}, {0}},
        // A ramp under Sub is all 3s; Up on the first row equals the row.
        {"Sub wins on a ramp", TFilters(FilterBit(pfSub) | FilterBit(pfUp)), {ramp}, {1}},
        // Second row equal to the first: Up gives all zeros and Sub gives
        // all 3s (after the first): equal scores, the lower type wins.
        {"ties go to the lower filter type", TFilters(FilterBit(pfUp) | FilterBit(pfSub)), {ramp, ramp}, {1, 1}},
        {"an empty set writes None", 0, {ramp, ramp}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint32_t h = uint32_t(c.Rows.size());
        TPngPicture png;
        // Sixteen-pixel 8-bit grey rows, one byte per pixel, so rowBytes is 16 for FilterTypesOf.
        png.LoadFromBytes(Signature() + Ihdr(16, h, 8, 0) + Chunk("IDAT", Deflate(Unfiltered(c.Rows))) +
                          Chunk("IEND", ""));
        png.Filters = c.Filters;
        const std::string saved = png.SaveToBytes();
        EXPECT_EQ(FilterTypesOf(saved, 16, h), c.Expected);
        TRGBA back = LibpngRead(saved);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(back.Pixels[(y * 16 + x) * 4], uint8_t(c.Rows[y][x]));
    }
}

// ---- file-level rules ------------------------------------------------------------

namespace {
std::string SmallRgb() {
    // One unfiltered row of two RGB pixels, (0x10,0x20,0x30) and (0x40,0x50,0x60), used as image
    // data for a 2 x 1 RGB header.
    return Chunk("IDAT", Deflate(Unfiltered({std::string("\x10\x20\x30\x40\x50\x60", 6)})));
}
}  // namespace

TEST(PngFile, ChunksAreKeptSkippedOrWrittenBackByTheirKind) {
    // A lowercase first letter marks prVt as ancillary, so it may be kept without being
    // understood.
    const std::string unknown = Chunk("prVt", std::string("\x01\x02\x00\x03", 4));
    // The empty image data chunk after the real one must merge into it rather than appear as a
    // second chunk.
    const std::string file = Signature() + Ihdr(2, 1, 8, 2) + Chunk("cHRM", std::string(32, '\1')) + unknown +
                             SmallRgb() + Chunk("IDAT", "") + Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    std::vector<std::string> names;
    for (auto& c : png.Chunks) names.push_back(c->Name);
    // cHRM is not kept in the list, while the unknown chunk is.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "prVt", "IDAT", "IEND"}));
    const std::string saved = png.SaveToBytes();
    EXPECT_EQ(saved.find("cHRM"), std::string::npos);
    // The unknown chunk must come back unchanged, including its CRC.
    EXPECT_NE(saved.find(unknown), std::string::npos) << "unknown ancillary chunk written back byte for byte";
    EXPECT_EQ(png.GetPixel(1, 0), RGBColor(0x40, 0x50, 0x60));
}

TEST(PngFile, FileEndingRightAfterTheEndChunkLoads) {
    TPngPicture png;
    EXPECT_NO_THROW(png.LoadFromBytes(Signature() + Ihdr(2, 1, 8, 2) + SmallRgb() + Chunk("IEND", "")));
    EXPECT_EQ(png.Width(), 2);
    EXPECT_EQ(png.Height(), 1);
}

TEST(PngFile, TextChunksLoadAndSave) {
    struct TCase {
        const char* Name;
        std::string Chunk;
        std::string Keyword, Text;
    };
    const TCase cases[] = {
        {"tEXt", Chunk("tEXt", std::string("Author\0Ann", 10)), "Author", "Ann"},
        {"zTXt method 0", Chunk("zTXt", std::string("Note\0\0", 6) + Deflate("hello there")), "Note", "hello there"},
        {"zTXt method 1 gives an empty text", Chunk("zTXt", std::string("Note\0\1", 6) + Deflate("hello")), "Note",
         ""},
        {"zTXt with broken compressed text gives an empty text", Chunk("zTXt", std::string("Note\0\0xyzw", 10)),
         "Note", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPngPicture png;
        png.LoadFromBytes(Signature() + Ihdr(2, 1, 8, 2) + c.Chunk + SmallRgb() + Chunk("IEND", ""));
        // The lookup by tEXt type also finds the zTXt chunks in these cases, and the later
        // dynamic_cast to TChunkzTXt relies on the same relation.
        auto* t = png.FindChunk<TChunktEXt>();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Keyword, c.Keyword);
        EXPECT_EQ(t->Text, c.Text);
    }
    // Saving: an empty keyword starts with the zero byte; an empty compressed
    // text is stored as one space.
    TPngPicture png;
    png.LoadFromBytes(Signature() + Ihdr(2, 1, 8, 2) + SmallRgb() + Chunk("IEND", ""));
    // The tEXt chunk is left with an empty keyword and gets text "x".
    auto* t = png.AddChunkOrdered<TChunktEXt>();
    t->Text = "x";
    auto* z = png.AddChunkOrdered<TChunkzTXt>();
    z->Keyword = "K";
    const std::string saved = png.SaveToBytes();
    // The written payload is the zero separator directly followed by "x".
    EXPECT_NE(saved.find(Chunk("tEXt", std::string("\0x", 2))), std::string::npos);
    TPngPicture again;
    again.LoadFromBytes(saved);
    // The chunk just before the end chunk is where the zTXt chunk was placed.
    auto* z2 = dynamic_cast<TChunkzTXt*>(again.Chunks[again.Chunks.size() - 2].get());
    ASSERT_NE(z2, nullptr);
    EXPECT_EQ(z2->Text, " ");
}

TEST(PngFile, ChunksAddedInOrderGoToTheirPlace) {
    TPngPicture png;
    png.LoadFromBytes(Signature() + Ihdr(2, 1, 8, 2) + SmallRgb() + Chunk("IEND", ""));
    png.AddChunkOrdered<TChunktIME>();
    png.AddChunkOrdered<TChunkpHYs>();
    png.AddChunkOrdered<TChunktRNS>();
    std::vector<std::string> names;
    for (auto& c : png.Chunks) names.push_back(c->Name);
    // Ordered adds put pHYs and tRNS before the image data, and tIME after it, whatever order they
    // were added in.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "pHYs", "tRNS", "IDAT", "tIME", "IEND"}));
    try {
        png.AddChunkOrdered<TChunkpHYs>();
        FAIL() << "second pHYs accepted";
    } catch (const EPngError& e) {
        // Adding a kind that is already present throws with the existing-chunk text.
        EXPECT_STREQ(e.what(), EPngErrorExistentChunkText);
    }
    // A second image data chunk is refused as well.
    EXPECT_THROW(png.AddChunkOrdered<TChunkIDAT>(), EPngError);
    TPngPicture empty;
    try {
        empty.AddChunkOrdered<TChunktIME>();
        FAIL() << "chunk added to an empty picture";
    } catch (const EPngError& e) {
        // Adding to a picture with no header throws with the invalid-image text.
        EXPECT_STREQ(e.what(), EPngErrorInvalidImageText);
    }
}

TEST(PngFile, AssigningCopiesEveryChunkAndTheSettings) {
    TPngPicture png;
    png.LoadFromBytes(Signature() + Ihdr(2, 1, 8, 2) + Chunk("gAMA", BE32(100000)) +
                      Chunk("tEXt", std::string("a\0b", 3)) + SmallRgb() + Chunk("IEND", ""));
    png.CompressionLevel = 3;
    png.Filters = FilterBit(pfPaeth);
    TPngPicture copy;
    copy.Assign(&png);
    EXPECT_EQ(copy.CompressionLevel, 3);
    EXPECT_EQ(copy.Filters, FilterBit(pfPaeth));
    ASSERT_EQ(copy.Chunks.size(), png.Chunks.size());
    EXPECT_EQ(copy.GetPixel(1, 0), png.GetPixel(1, 0));
    // The copy saves the same stored values as the original.
    EXPECT_EQ(LibpngRead(copy.SaveToBytes()).Pixels, LibpngRead(png.SaveToBytes()).Pixels);
    copy.Assign(nullptr);
    // Assigning null clears the picture.
    EXPECT_TRUE(copy.Empty());
}

// ---- broken files ----------------------------------------------------------------

namespace {

// A well-formed 2 x 1 RGB file that each broken case starts from or mirrors.
std::string ValidFile() { return Signature() + Ihdr(2, 1, 8, 2) + SmallRgb() + Chunk("IEND", ""); }

struct TBrokenCase {
    const char* Name;
    std::function<std::string()> Make;
    std::function<void(TPngPicture&, const std::string&)> Expect;
    // When false, the file is valid PNG or is not rejected by pngcheck, but this reader still
    // refuses it.
    bool CheckerAgrees;  // the independent checker also rejects the file
};

// Builds the check for one case: the load must throw E carrying exactly this text.
template <class E>
std::function<void(TPngPicture&, const std::string&)> Raises(const std::string& text) {
    return [text](TPngPicture& png, const std::string& file) {
        try {
            png.LoadFromBytes(file);
            ADD_FAILURE() << "loaded without an error";
        } catch (const E& e) {
            EXPECT_EQ(std::string(e.what()), text);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "wrong exception: " << e.what();
        }
    };
}

}  // namespace

bool CheckerRejects(const std::string& file) {
    namespace fs = std::filesystem;
    // The process id in the name keeps concurrent test runs from sharing one temporary file.
    const fs::path path = fs::temp_directory_path() / ("maravel_png_" + std::to_string(::getpid()) + ".png");
    {
        std::ofstream f(path, std::ios::binary);
        f << file;
    }
    const std::string cmd = "pngcheck -q '" + path.string() + "' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    fs::remove(path);
    // Any nonzero exit, including a shell failure to run pngcheck, counts as a rejection.
    return rc != 0;
}

TEST(PngBrokenFiles, EndInTheirExceptionWithItsText) {
    const std::string v = ValidFile();
    const std::string idat = SmallRgb();
    const TBrokenCase cases[] = {
        {"wrong signature", [&] { std::string s = v; s[1] = 'Q'; return s; },
         Raises<EPNGInvalidFileHeader>(EPngInvalidFileHeaderText), true},
        {"empty stream", [] { return std::string(); }, Raises<EPNGInvalidFileHeader>(EPngInvalidFileHeaderText), true},
        {"header CRC wrong", [&] { std::string s = v; s[8 + 8 + 13] ^= 1; return s; },
         Raises<EPngInvalidCRC>(EPngInvalidCRCText), true},
        {"image data CRC wrong",
         [&] { std::string s = Signature() + Ihdr(2, 1, 8, 2) + idat + Chunk("IEND", ""); s[33 + idat.size() - 1] ^= 1; return s; },
         Raises<EPngInvalidCRC>(EPngInvalidCRCText), true},
        {"chunk length past the stream",
         [&] { return Signature() + Ihdr(2, 1, 8, 2) + BE32(5000) + "tEXt" + "abc"; },
         Raises<EPngUnexpectedEnd>(EPngUnexpectedEndText), true},
        {"chunk length over 2^31-1",
         [&] { return Signature() + Ihdr(2, 1, 8, 2) + BE32(0x80000001u) + "tEXt" + std::string(64, 'x'); },
         Raises<EPngUnexpectedEnd>(EPngUnexpectedEndText), true},
        {"file cut before the end chunk", [&] { return Signature() + Ihdr(2, 1, 8, 2) + idat; },
         Raises<EPngUnexpectedEnd>(EPngUnexpectedEndText), true},
        {"first chunk not the header", [&] { return Signature() + idat + Ihdr(2, 1, 8, 2) + Chunk("IEND", ""); },
         Raises<EPNGIHDRNotFirst>(EPngIHDRNotFirstText), true},
        {"unknown critical chunk", [&] { return Signature() + Ihdr(2, 1, 8, 2) + Chunk("ABCD", "x") + idat + Chunk("IEND", ""); },
         Raises<EPNGUnknownCriticalChunk>(EPngUnknownCriticalChunkText), true},
        {"no image data", [&] { return Signature() + Ihdr(2, 1, 8, 2) + Chunk("IEND", ""); },
         Raises<EPNGNoImageData>(EPngNoImageDataText), true},
        {"header of 12 bytes", [&] { return Signature() + Chunk("IHDR", std::string(12, '\1')) + idat + Chunk("IEND", ""); },
         Raises<EPngInvalidIHDR>(EPngInvalidIHDRText), true},
        {"width over 65535", [&] { return Signature() + Ihdr(65536, 1, 8, 2) + idat + Chunk("IEND", ""); },
         Raises<EPNGSizeExceeds>(EPngSizeExceedsText), false},
        {"65535 x 65535 pixels beyond the pixel budget",
         [&] { return Signature() + Ihdr(65535, 65535, 8, 6) + idat + Chunk("IEND", ""); },
         Raises<EPNGSizeExceeds>(EPngSizeExceedsText), false},
        {"image far larger than its file can hold",
         [&] { return Signature() + Ihdr(4000, 4000, 8, 6) + idat + Chunk("IEND", ""); },
         Raises<EPngUnexpectedEnd>(EPngUnexpectedEndText), false},
        {"zero width", [&] { return Signature() + Ihdr(0, 1, 8, 2) + idat + Chunk("IEND", ""); },
         Raises<EPngInvalidIHDR>(EPngInvalidIHDRText), true},
        {"RGB of 4 bits", [&] { return Signature() + Ihdr(2, 1, 4, 2) + idat + Chunk("IEND", ""); },
         Raises<EPngInvalidIHDR>(EPngInvalidIHDRText), true},
        {"colour type 5", [&] { return Signature() + Ihdr(2, 1, 8, 5) + idat + Chunk("IEND", ""); },
         Raises<EPngInvalidIHDR>(EPngInvalidIHDRText), true},
        {"palette of 16 bits", [&] { return Signature() + Ihdr(2, 1, 16, 3) + idat + Chunk("IEND", ""); },
         Raises<EPngInvalidIHDR>(EPngInvalidIHDRText), true},
        {"compression method 1", [&] { return Signature() + Ihdr(2, 1, 8, 2, 0, 1) + idat + Chunk("IEND", ""); },
         Raises<EPNGUnknownCompression>(EPngUnknownCompressionText), true},
        {"interlace method 2", [&] { return Signature() + Ihdr(2, 1, 8, 2, 2) + idat + Chunk("IEND", ""); },
         Raises<EPNGUnknownInterlace>(EPngUnknownInterlaceText), true},
        {"palette of 770 bytes",
         [&] { return Signature() + Ihdr(2, 1, 8, 3) + Chunk("PLTE", std::string(770, '\1')) + idat + Chunk("IEND", ""); },
         Raises<EPNGInvalidPalette>(EPngInvalidPaletteText), true},
        {"palette of 257 entries",
         [&] { return Signature() + Ihdr(2, 1, 8, 3) + Chunk("PLTE", std::string(771, '\1')) + idat + Chunk("IEND", ""); },
         Raises<EPNGInvalidPalette>(EPngInvalidPaletteText), true},
        {"transparency of 257 bytes",
         [&] { return Signature() + Ihdr(2, 1, 8, 3) + Chunk("PLTE", std::string(6, '\1')) + Chunk("tRNS", std::string(257, '\1')) + idat + Chunk("IEND", ""); },
         Raises<EPNGInvalidPalette>(EPngInvalidPaletteText), true},
        {"compressed stream cut short",
         [&] {
             // Level 0 keeps the stream long, so half of it ends mid-stream and inflating needs
             // more data.
             std::string z = Deflate(Unfiltered({std::string(300, '\7'), std::string(300, '\7')}), 0);
             return Signature() + Ihdr(100, 2, 8, 2) + Chunk("IDAT", z.substr(0, z.size() / 2)) + Chunk("IEND", "");
         },
         Raises<EPNGMissingMultipleIDAT>(EPngMissingMultipleIDATText), false},
        {"image data followed by text before it is complete",
         [&] {
             std::string z = Deflate(Unfiltered({std::string(300, '\7'), std::string(300, '\7')}), 0);
             // Image data chunks must be consecutive; text between them leaves the first run
             // incomplete.
             return Signature() + Ihdr(100, 2, 8, 2) + Chunk("IDAT", z.substr(0, 100)) + Chunk("tEXt", "a\0b") +
                    Chunk("IDAT", z.substr(100)) + Chunk("IEND", "");
         },
         Raises<EPNGMissingMultipleIDAT>(EPngMissingMultipleIDATText), true},
        {"garbage instead of compressed data",
         [&] { return Signature() + Ihdr(2, 1, 8, 2) + Chunk("IDAT", "\x78\x9c\xff\xff\xff\xff") + Chunk("IEND", ""); },
         Raises<EPNGZLIBError>(std::string(EPngZLIBErrorText) + "data error (-3)"), true},
        {"compressed data asking for a preset dictionary",
         [&] { return Signature() + Ihdr(2, 1, 8, 2) + Chunk("IDAT", std::string("\x78\xbb\x00\x00\x00\x01\x01", 7)) + Chunk("IEND", ""); },
         Raises<EPNGZLIBError>(std::string(EPngZLIBErrorText) + "need dictionary (2)"), true},
    };
    const bool haveChecker = std::system("command -v pngcheck >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = c.Make();
        TPngPicture png;
        c.Expect(png, file);
        // The independent checker is consulted only for cases where it is expected to agree.
        if (haveChecker && c.CheckerAgrees) {
            EXPECT_TRUE(CheckerRejects(file)) << "checker accepts the file";
        }
    }
    // The checker must also accept the valid file, or its rejections above would prove nothing.
    EXPECT_FALSE(haveChecker && CheckerRejects(ValidFile())) << "checker rejects the valid file";
}

TEST(PngBrokenFiles, PaletteIndexBeyondThePaletteFailsOnPixelAccessNotOnDrawing) {
    const std::string file = Signature() + Ihdr(2, 1, 8, 3) + Chunk("PLTE", std::string("\1\2\3\4\5\6", 6)) +
                             Chunk("IDAT", Deflate(Unfiltered({std::string("\x01\xC8", 2)}))) + Chunk("IEND", "");
    TPngPicture png;
    png.LoadFromBytes(file);
    // Index 1 is the second entry, (4,5,6).
    EXPECT_EQ(png.GetPixel(0, 0), RGBColor(4, 5, 6));
    try {
        png.GetPixel(1, 0);
        FAIL() << "index 200 of a two-entry palette accepted";
    } catch (const EPngError& e) {
        EXPECT_STREQ(e.what(), EPngErrorNoPaletteEntryText);
    }
    // Drawing does not throw on the bad index, unlike pixel access.
    EXPECT_NO_THROW(png.ToImage());
}

TEST(PngBrokenFiles, FailedLoadKeepsTheChunksReadSoFar) {
    const std::string file = Signature() + Ihdr(2, 1, 8, 2) + Chunk("tEXt", std::string("a\0b", 3)) +
                             Chunk("ABCD", "x") + SmallRgb() + Chunk("IEND", "");
    TPngPicture png;
    EXPECT_THROW(png.LoadFromBytes(file), EPNGUnknownCriticalChunk);
    // IHDR, tEXt and the rejected ABCD chunk itself stay in the list after the exception.
    ASSERT_EQ(png.Chunks.size(), 3u);
    EXPECT_EQ(png.Chunks[1]->Name, "tEXt");
    EXPECT_EQ(png.Chunks[2]->Name, "ABCD");
}

// The running CRC agrees with the bit-by-bit definition for every length
// (the folding code takes other routes for short, unaligned and long runs),
// for any split of the input, and for an empty piece, null or not.
TEST(PngChecksum, RunningCrcMatchesTheBitwiseDefinitionOverAnySplit) {
    // Reference CRC computed one bit at a time. It shifts right with the reflected polynomial and
    // has no final inversion, matching the running register that UpdateCrc takes and returns.
    auto bitwise = [](uint32_t c, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c;
    };
    std::vector<uint8_t> data(5008);
    // A pattern that varies byte to byte and shifts every 128 bytes, so repeated blocks do not
    // hide errors.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 167 + (i >> 7));
    // The lengths sit on and around 16 and 64, and include 0 and a long run, to reach each path of
    // the folding code.
    for (size_t len : {size_t(0), size_t(1), size_t(3), size_t(15), size_t(16), size_t(63), size_t(64), size_t(65),
                       size_t(255), size_t(1000), size_t(4999)}) {
        // Offsets 1 and 7 start the data off word alignment.
        for (size_t offset : {size_t(0), size_t(1), size_t(7)}) {
            const uint8_t* p = data.data() + offset;
            uint32_t want = bitwise(0xFFFFFFFFu, p, len);
            EXPECT_EQ(UpdateCrc(0xFFFFFFFFu, p, len), want) << "length " << len << " offset " << offset;
            size_t cut = len / 3;
            // Feeding the first third and then the rest must equal a single call, so the state
            // carries across pieces.
            EXPECT_EQ(UpdateCrc(UpdateCrc(0xFFFFFFFFu, p, cut), p + cut, len - cut), want) << "length " << len;
        }
    }
    // An empty null piece leaves any state unchanged.
    EXPECT_EQ(UpdateCrc(0x12345678u, nullptr, 0), 0x12345678u);
    const uint8_t iend[] = {'I', 'E', 'N', 'D'};
    // The register is inverted here because UpdateCrc leaves the final inversion to the caller.
    EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, iend, 4), 0xAE426082u);  // the CRC every PNG file ends with
}
