// The GIF codec: decoding and encoding against giflib, the file structure
// with its warnings, extensions, and hostile input.
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <fstream>
#include <sstream>

#include "imaging/GifPicture.h"
#include "tests/imaging/GifTestSupport.h"

using namespace imaging;
using giftest::TDecoded;
using giftest::TGifSpec;

namespace {

// Our picture in the oracle's terms (frames with an image only).
TDecoded Ours(TGifPicture& g) {
    // Copies the dimensions, the global table as flat RGB bytes and every frame that holds an
    // image into the oracle's structure, so the two decoders can be compared field by field.
    TDecoded d;
    d.Width = g.Width();
    d.Height = g.Height();
    for (int i = 0; i < g.Header.ColorMap.Count; ++i) {
        const TGIFColor& c = g.Header.ColorMap.Data[size_t(i)];
        d.GlobalColors.insert(d.GlobalColors.end(), {c.Red, c.Green, c.Blue});
    }
    for (int i = 0; i < g.Images.Count(); ++i) {
        TGIFSubImage& f = *g.Images[i];
        // Frames that carry only extensions, such as a comment after the last image, are skipped,
        // because the oracle reports no frame for them.
        if (f.Empty()) continue;
        giftest::TDecodedFrame o{f.Left, f.Top, f.Width, f.Height, f.Interlaced(), f.Data, {}};
        for (int k = 0; k < f.ColorMap.Count; ++k) {
            const TGIFColor& c = f.ColorMap.Data[size_t(k)];
            o.LocalColors.insert(o.LocalColors.end(), {c.Red, c.Green, c.Blue});
        }
        if (auto* gce = f.GraphicControlExtension) {
            o.Disposal = gce->Disposal();
            o.Delay = gce->Delay();
            // A frame whose graphic control extension has the transparency flag clear reports -1,
            // which is the value the oracle uses for no transparent index.
            o.Transparent = gce->Transparent() ? gce->TransparentColorIndex() : -1;
        }
        d.Frames.push_back(std::move(o));
    }
    return d;
}

// Compares two decodings and labels every failure with the given context. In a void helper, an
// ASSERT failure returns only from this function, so the frame count check comes before the loop
// that indexes both lists.
void ExpectSame(const TDecoded& a, const TDecoded& b, const std::string& what) {
    ASSERT_EQ(a.Width, b.Width) << what;
    ASSERT_EQ(a.Height, b.Height) << what;
    EXPECT_EQ(a.GlobalColors, b.GlobalColors) << what;
    ASSERT_EQ(a.Frames.size(), b.Frames.size()) << what;
    for (size_t i = 0; i < a.Frames.size(); ++i) {
        const auto &x = a.Frames[i], &y = b.Frames[i];
        // The frame rectangles are compared as a QRect, so one failure shows all four values at
        // once.
        EXPECT_EQ(QRect(x.Left, x.Top, x.Width, x.Height), QRect(y.Left, y.Top, y.Width, y.Height)) << what << i;
        EXPECT_EQ(x.Interlace, y.Interlace) << what << " frame " << i;
        // The raster is checked with EXPECT_TRUE on == instead of EXPECT_EQ, so a mismatch does
        // not print tens of thousands of pixel values.
        EXPECT_TRUE(x.Raster == y.Raster) << what << " frame " << i;
        EXPECT_EQ(x.LocalColors, y.LocalColors) << what << " frame " << i;
        EXPECT_EQ(x.Disposal, y.Disposal) << what << " frame " << i;
        EXPECT_EQ(x.Delay, y.Delay) << what << " frame " << i;
        EXPECT_EQ(x.Transparent, y.Transparent) << what << " frame " << i;
    }
}

// Builds a random picture description for the given table bit depth: a screen of 1..90 on each
// side, one to three frames, and optional loop and comment extensions.
TGifSpec RandomSpec(std::mt19937& rng, int bits) {
    TGifSpec s;
    s.Width = 1 + int(rng() % 90);
    s.Height = 1 + int(rng() % 90);
    // On average one picture in four has no global table (rng() % 4 == 0 gives 0 bits).
    s.GlobalBits = rng() % 4 ? bits : 0;
    const int frames = 1 + int(rng() % 3);
    for (int i = 0; i < frames; ++i) {
        giftest::TFrameSpec f = giftest::PlacedFrame(rng, s.Width, s.Height);
        f.Interlace = rng() % 2;
        // A frame gets a local table of 1..8 bits whenever there is no global table, and otherwise
        // about one time in three, so every frame has some table to index.
        f.LocalBits = (!s.GlobalBits || rng() % 3 == 0) ? 1 + int(rng() % 8) : 0;
        f.Gce = rng() % 2;
        f.Disposal = int(rng() % 4);
        f.Delay = int(rng() % 300);
        // The table that applies to this frame decides the colour count. For example, LocalBits 0
        // with GlobalBits 3 gives 1 << 3 = 8, so a transparent index falls in 0..7.
        const int colors = 1 << (f.LocalBits ? f.LocalBits : s.GlobalBits);
        f.Transparent = rng() % 2 ? int(rng() % unsigned(colors)) : -1;
        s.Frames.push_back(f);
    }
    // Half the pictures get a loop count of 0..3.
    if (rng() % 2) s.Loops = int(rng() % 4);
    // A comment is 1..255 characters, which fits in one data sub-block.
    if (rng() % 2) s.Comment = std::string(1 + rng() % 255, 'c');
    giftest::Randomize(s, rng);
    return s;
}

// Records warning messages in the order the picture raises them. The handler holds a pointer to
// this object, so it must stay alive while the picture can still warn.
struct TWarnings {
    std::vector<std::string> Messages;
    void Attach(TGifPicture& g) {
        g.OnWarning = [this](const void*, int32_t, const std::string& m) { Messages.push_back(m); };
    }
};

// Each int is narrowed to a char, so values 0..255 become raw bytes, including zero bytes that a
// string literal would end on.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(char(v));
    return s;
}

// A 2 x 2 picture with a 2-entry global table, the given body between the
// screen and the trailer.
std::string Tiny(const std::string& body, const std::string& trailer = ";") {
    // Signature and version, a 2 x 2 logical screen, packed byte 0x80 (global table present, size
    // code 0, so 2 entries), background and aspect bytes, then the two colours black and white.
    return Bytes({'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255}) + body + trailer;
}

// Image descriptor of a 2 x 2 frame and a raster (clear, 4 pixels, end) at
// minimum code size 2.
std::string TinyImage() {
    // codes: 4 (clear), 0, 1, 1 at 3 bits, then 0 and 5 (end) at 4 bits
    return Bytes({',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 3, 0x44, 0x02, 0x05, 0});
}

}  // namespace

// For each table depth from 1 to 8 bits there are six random files written by giflib. Each one
// must decode to what giflib decodes, and must survive being rewritten by both of our writers and
// read by giflib.
TEST(GifOracle, EveryCodeSizeDecodesAsGiflibAndWritesBackAsGiflibReads) {
    // The seed is fixed, so a failure can be reproduced. It is part of every failure message.
    const uint32_t seed = 20261212;
    std::mt19937 rng(seed);
    for (int bits = 1; bits <= 8; ++bits)
        for (int round = 0; round < 6; ++round) {
            const TGifSpec spec = RandomSpec(rng, bits);
            const std::string file = giftest::GiflibWrite(spec, rng);
            const std::string what = "seed " + std::to_string(seed) + " bits " + std::to_string(bits) + " round " +
                                     std::to_string(round);
            TDecoded theirs;
            ASSERT_TRUE(giftest::GiflibRead(file, theirs)) << what;
            TGifPicture g;
            ASSERT_NO_THROW(g.LoadFromBytes(file)) << what;
            ExpectSame(Ours(g), theirs, what + " (decoding)");
            // Compression 0 and 1 select the two writers: the single-colour test treats 1 as
            // run-length and 0 as LZW.
            for (uint8_t compression : {0, 1}) {
                g.Compression = compression;
                const std::string again = g.SaveToBytes();
                TDecoded back;
                ASSERT_TRUE(giftest::GiflibRead(again, back)) << what;
                ExpectSame(back, theirs, what + " (written, compression " + std::to_string(compression) + ")");
            }
        }
}

// Rasters with far more pixels than the 4096 codes a GIF string table can hold force table resets.
// The 1 x 3000 and 3000 x 1 cases stress interlacing with a single column and with a single row.
TEST(GifOracle, LargeRastersFillTheStringTableAndStillAgree) {
    std::mt19937 rng(77);
    struct TCase {
        int Bits, Width, Height;
        bool Interlace;
    } cases[] = {{8, 640, 400, false}, {2, 700, 300, true}, {5, 1, 3000, true}, {1, 3000, 1, false}};
    for (const TCase& c : cases) {
        TGifSpec s;
        s.Width = c.Width, s.Height = c.Height, s.GlobalBits = c.Bits;
        giftest::TFrameSpec f;
        f.Width = c.Width, f.Height = c.Height, f.Interlace = c.Interlace;
        s.Frames = {f};
        giftest::Randomize(s, rng);
        const std::string file = giftest::GiflibWrite(s, rng);
        TDecoded theirs;
        ASSERT_TRUE(giftest::GiflibRead(file, theirs));
        TGifPicture g;
        g.LoadFromBytes(file);
        ExpectSame(Ours(g), theirs, "decoding " + std::to_string(c.Width));
        for (uint8_t compression : {0, 1}) {
            g.Compression = compression;
            TDecoded back;
            ASSERT_TRUE(giftest::GiflibRead(g.SaveToBytes(), back));
            ExpectSame(back, theirs, "writing " + std::to_string(c.Width));
        }
    }
}

// Builds a 200 x 200 picture by hand, with every pixel set to the same index, and writes it with
// both encoders.
TEST(GifOracle, OneColourEverywhereRunsLengthEncodeIntoFewCodes) {
    TGifPicture g;
    auto f = std::make_unique<TGIFSubImage>(&g);
    TGIFSubImage* frame = f.get();
    // The frame is added to the picture before its table and bounds are set. The raw pointer stays
    // valid because the picture now owns the frame.
    g.Add(std::move(f));
    frame->ColorMap.Add(RGBColor(0, 0, 0));
    frame->ColorMap.Add(RGBColor(255, 0, 0));
    frame->SetBounds(0, 0, 200, 200);
    // Every entry of Data becomes index 1, the red entry of the local table.
    std::fill(frame->Data.begin(), frame->Data.end(), 1);
    g.Compression = 1;
    const std::string rle = g.SaveToBytes();
    g.Compression = 0;
    const std::string lzw = g.SaveToBytes();
    // 40000 identical pixels must run-length encode into fewer than 400 bytes. Whatever the
    // encoding, giflib must read back the same raster.
    EXPECT_LT(rle.size(), 400u);
    for (const std::string& file : {rle, lzw}) {
        TDecoded back;
        ASSERT_TRUE(giftest::GiflibRead(file, back));
        ASSERT_EQ(back.Frames.size(), 1u);
        EXPECT_TRUE(back.Frames[0].Raster == frame->Data);
    }
}

// Files that are odd but still readable must load without throwing, give exactly the listed
// warnings in order, give the listed frame count, and keep the tiny image's four pixels.
TEST(GifStructure, ReadingEdgeCases) {
    struct TCase {
        const char* Name;
        std::string File;
        std::vector<std::string> Warnings;
        int Frames;
    } cases[] = {
        {"plain", Tiny(TinyImage()), {}, 1},
        {"signature four bytes on", "junk" + Tiny(TinyImage()), {}, 1},
        {"lower-case signature", "gif" + Tiny(TinyImage()).substr(3), {}, 1},
        {"any version", "GIFxyz" + Tiny(TinyImage()).substr(6), {}, 1},
        {"no trailer", Tiny(TinyImage(), ""), {}, 1},
        {"bad trailer", Tiny(TinyImage(), "x"), {"Unknown GIF block type", "Invalid Image trailer"}, 1},
        {"zero bytes between blocks", Tiny(std::string(3, '\0') + TinyImage() + std::string(2, '\0')), {}, 1},
        {"comment after the image", Tiny(TinyImage() + Bytes({'!', 0xFE, 2, 'h', 'i', 0})), {}, 2},
        {"zero between extension and image",
         Tiny(Bytes({'!', 0xFE, 1, 'a', 0, 0}) + TinyImage()),
         {"Invalid extension introducer"},
         2},
        {"zero-width frame", Tiny(Bytes({',', 0, 0, 0, 0, 0, 0, 2, 0, 0, 2, 3, 0x44, 0x02, 0x05, 0})),
         {"Image exceeds Logical Screen size"}, 1},
    };
    // A fresh picture and warning collector for each case, so no warnings carry over from one case
    // to the next.
    for (const TCase& c : cases) {
        TGifPicture g;
        TWarnings w;
        w.Attach(g);
        ASSERT_NO_THROW(g.LoadFromBytes(c.File)) << c.Name;
        EXPECT_EQ(w.Messages, c.Warnings) << c.Name;
        ASSERT_EQ(g.Images.Count(), c.Frames) << c.Name;
        // When the last frame is empty, as with a comment after the image, the image is the first
        // frame. Otherwise the last frame holds it.
        TGIFSubImage* img = g.Images[g.Images.Count() - 1]->Empty() ? g.Images[0] : g.Images[g.Images.Count() - 1];
        // 0, 1, 1, 0 is the raster that TinyImage's codes spell out.
        EXPECT_EQ(img->Data, (std::vector<uint8_t>{0, 1, 1, 0})) << c.Name;
    }
}

// A comment that follows the last image must be written back between the image and the trailer.
// The lines below check how colour table sizes are written to the packed bytes.
TEST(GifStructure, ClosingCommentAndTablesAreWrittenBackInPlace) {
    TGifPicture g;
    g.LoadFromBytes(Tiny(TinyImage() + Bytes({'!', 0xFE, 2, 'h', 'i', 0})));
    const std::string out = g.SaveToBytes();
    // The search includes the trailer ';', so the comment has to come straight before it.
    EXPECT_NE(out.find(Bytes({'!', 0xFE, 2, 'h', 'i', 0, ';'})), std::string::npos);

    // A 3-entry table is written as 4 entries, the last one black; a
    // 2-entry global and a 256-entry local table give size codes 0 and 7.
    TGifPicture t;
    // A 2-entry global table, and below it a 256-entry local table on a 2 x 2 frame.
    t.Header.ColorMap.Add(RGBColor(1, 2, 3));
    t.Header.ColorMap.Add(RGBColor(4, 5, 6));
    auto f = std::make_unique<TGIFSubImage>(&t);
    TGIFSubImage* frame = f.get();
    t.Add(std::move(f));
    frame->SetBounds(0, 0, 2, 2);
    for (int i = 0; i < 256; ++i) frame->ColorMap.Add(RGBColor(uint8_t(i), 0, 0));
    const std::string bytes = t.SaveToBytes();
    // Byte 10 is the screen's packed field. Masking with 0x87 keeps the table flag and the size
    // code, and 0x80 means a table of 2 entries.
    EXPECT_EQ(uint8_t(bytes[10]) & 0x87, 0x80);
    // Offset 13 + 6 + 9 is: the 13-byte header, then the 6 bytes of the 2-entry global table, then
    // offset 9 inside the image descriptor, where its packed byte sits. The value 0x87 means a
    // local table with size code 7, which is 256 entries.
    EXPECT_EQ(uint8_t(bytes[13 + 6 + 9]) & 0x87, 0x87);

    TGifPicture three;
    for (int i = 1; i <= 3; ++i) three.Header.ColorMap.Add(RGBColor(uint8_t(i), uint8_t(i), uint8_t(i)));
    auto g3 = std::make_unique<TGIFSubImage>(&three);
    TGIFSubImage* f3 = g3.get();
    three.Add(std::move(g3));
    f3->SetBounds(0, 0, 1, 1);
    const std::string b3 = three.SaveToBytes();
    // The 3-entry table takes 12 bytes after the 13-byte header, which is 4 RGB triples, and the
    // added fourth entry is zero.
    EXPECT_EQ(b3.substr(13, 12), Bytes({1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}));

    // With no frames and no table, saving must throw the version error, not write a file.
    TGifPicture none;
    try {
        none.SaveToBytes();
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Unsupported GIF version");
    }
}

// Every malformed file here must throw a GIFException with the exact message. Loading it without
// an exception counts as a failure.
TEST(GifHostile, BadInputEndsInGifException) {
    // The descriptor's width and height words are both 0xFFFF, so the frame is 65535 x 65535.
    std::string pay = Bytes({',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x44, 0x86, 0});
    struct TCase {
        const char* Name;
        std::string File;
        const char* Message;
    } cases[] = {
        {"not a GIF", "hello, world", "Invalid GIF signature"},
        {"short header", "GIF8", "Premature end of data"},
        {"min code size above 11", Tiny(Bytes({',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 12, 1, 0, 0})),
         "Invalid LZW minimum code size"},
        // codes: clear (4), 0, then 7: beyond the next free code (6).
        {"code past the table", Tiny(Bytes({',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0xC4, 0x01, 0})),
         "Invalid LZW code"},
        {"gigapixel descriptor", Tiny(pay), "Image exceeds maximum size"},
        {"huge screen", Bytes({'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}),
         "Image exceeds maximum size"},
        {"frame its data cannot pay for",
         Tiny(Bytes({',', 0, 0, 0, 0, 0, 4, 0, 4, 0, 2, 2, 0x44, 0x86, 0})), "Premature end of data"},
        {"unknown extension label", Tiny(Bytes({'!', 0x02, 0}) + TinyImage()), "Unknown extension type"},
        {"short colour table", Bytes({'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x87, 0, 0, 1, 2}),
         "Premature end of data"},
        {"application block size below 10", Tiny(Bytes({'!', 0xFF, 3, 'a', 'b', 'c', 0}) + TinyImage()),
         "Unsupported Application Extension block size"},
        {"loop sub-block too short", Tiny(Bytes({'!', 0xFF, 11}) + "NETSCAPE2.0" + Bytes({2, 1, 0, 0})),
         "Invalid GIF data"},
    };
    for (const TCase& c : cases) {
        TGifPicture g;
        try {
            g.LoadFromBytes(c.File);
            ADD_FAILURE() << c.Name << " loaded";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), c.Message) << c.Name;
        }
    }
}

// Every prefix of a valid file, from empty to complete, is loaded from an offset inside a stream.
// A load either succeeds and renders, or throws a GIFException and puts the stream back at the
// position where loading began.
TEST(GifHostile, EveryCutOfAFileLoadsOrFailsCleanlyAndPutsTheStreamBack) {
    std::mt19937 rng(5);
    TGifSpec s = RandomSpec(rng, 4);
    // A loop count and a comment make sure the cuts also land inside application and comment
    // extensions.
    s.Loops = 0;
    s.Comment = "x";
    const std::string file = giftest::GiflibWrite(s, rng);
    for (size_t cut = 0; cut <= file.size(); ++cut) {
        std::istringstream in("prefix" + file.substr(0, cut));
        // Skips the six characters of "prefix", so the picture starts at position 6.
        in.seekg(6);
        TGifPicture g;
        try {
            g.LoadFromStream(in);
            (void)g.ToImage();
        } catch (const GIFException&) {
            EXPECT_EQ(in.tellg(), std::streampos(6)) << "cut " << cut;
        }
    }
}

// A frame whose indexes point past its 2-entry table, and whose data ends early, must still render
// and draw, and must look up colours only inside the table.
TEST(GifHostile, IndexesBeyondTheTableAndShortDataRenderWithoutReadingPastTables) {
    // Pixels 2 and 3 with a 2-entry table; the raster stops after 3 pixels.
    TGifPicture g;
    TWarnings w;
    w.Attach(g);
    g.LoadFromBytes(Tiny(Bytes({',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0xD4, 0x00, 0})));
    ASSERT_EQ(g.Images.Count(), 1);
    // The missing fourth pixel stays 0 and the out-of-range indexes 2 and 3 are kept as they are,
    // so rendering has to cope with them.
    EXPECT_EQ(g.Images[0]->Data, (std::vector<uint8_t>{2, 3, 0, 0}));
    const QImage img = g.ToImage();
    // Index 2 has no table entry and renders as black.
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
    // Forcing dithering, dropping the cached bitmap and setting an empty palette send the next
    // Draw through the dithering path with the bad indexes.
    g.DrawOptions |= goDither;
    g.DrawOptions &= ~goAutoDither;
    g.Images[0]->FreeBitmap();
    g.SetPalette(TPalette());
    QImage canvas(4, 4, QImage::Format_ARGB32);
    QPainter p(&canvas);
    g.Draw(p, canvas.rect());
    // A colour lookup past the end of the table gives black.
    EXPECT_EQ(g.Header.ColorMap.Colors(5), RGBColor(0, 0, 0));
    EXPECT_NE(std::find(w.Messages.begin(), w.Messages.end(), "Invalid color index"), w.Messages.end());
}

// Each extension kind, loaded in front of an image, must be written back unchanged and directly
// before the image descriptor.
TEST(GifExtensions, BlocksReadAndWriteBackByteForByte) {
    const std::string loop = Bytes({'!', 0xFF, 11}) + "NETSCAPE2.0" + Bytes({3, 1, 0, 0, 0});
    const std::string anim = Bytes({'!', 0xFF, 11}) + "ANIMEXTS1.0" + Bytes({3, 1, 5, 0, 0});
    const std::string unknown = Bytes({'!', 0xFF, 11}) + "SOMEAPP1.0x" + Bytes({2, 9, 8, 1, 7, 0});
    const std::string gce = Bytes({'!', 0xF9, 4, 0x09, 10, 0, 1, 0});
    const std::string text = Bytes({'!', 0x01, 12, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7, 8, 2, 'o', 'k', 0});
    for (const std::string& block : {loop, anim, unknown, gce, text}) {
        TGifPicture g;
        g.LoadFromBytes(Tiny(block + TinyImage()));
        const std::string out = g.SaveToBytes();
        // Requiring block + "," shows that nothing was inserted between the extension and the
        // image. The identifier bytes label any failure.
        EXPECT_NE(out.find(block + ","), std::string::npos) << block.substr(3, 11);
    }
    TGifPicture g;
    g.LoadFromBytes(Tiny(loop + anim + TinyImage()));
    // Items(1) is the ANIMEXTS1.0 block, which is also read as a loop extension. Its count, 5,
    // comes from the word after the sub-block id.
    auto* l = dynamic_cast<TGIFAppExtNSLoop*>(g.Images[0]->Extensions.Items(1));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Loops, 5);
    // A loop extension made from scratch carries the NETSCAPE2.0 identifier.
    TGIFAppExtNSLoop made(nullptr);
    EXPECT_EQ(std::string(made.Identifier.begin(), made.Identifier.end()), "NETSCAPE2.0");

    // A loop sub-block with id 9 is read as id 1.
    TGifPicture nine;
    nine.LoadFromBytes(Tiny(Bytes({'!', 0xFF, 11}) + "NETSCAPE2.0" + Bytes({3, 9, 7, 0, 0}) + TinyImage()));
    // The count 7 still comes from the word that follows the unexpected id byte.
    EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop*>(nine.Images[0]->Extensions.Items(0))->Loops, 7);
}

// The plain text extension's fields, as giflib writes and reads them.
TEST(GifExtensions, TextExtensionFieldsAgreeWithGiflibBothWays) {
    // Every field a different value, the words with both bytes set.
    const std::string body = Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 9, 10, 11, 12});
    // A 2 x 2 one-frame picture built by giflib, with a plain text extension and two continuation
    // sub-blocks attached.
    std::mt19937 rng(116);
    TGifSpec s;
    s.Width = s.Height = 2;
    s.GlobalBits = 1;
    s.Frames.resize(1);
    s.Frames[0].Width = s.Frames[0].Height = 2;
    giftest::Randomize(s, rng);
    s.Extensions = {{PLAINTEXT_EXT_FUNC_CODE, body}, {CONTINUE_EXT_FUNC_CODE, "Hello,"}, {CONTINUE_EXT_FUNC_CODE, "world"}};
    TGifPicture g;
    g.LoadFromBytes(giftest::GiflibWrite(s, rng));
    ASSERT_EQ(g.Images.Count(), 1);
    TGIFTextExtension* t = nullptr;
    for (int i = 0; i < g.Images[0]->Extensions.Count() && !t; ++i)
        t = dynamic_cast<TGIFTextExtension*>(g.Images[0]->Extensions.Items(i));
    ASSERT_NE(t, nullptr);
    // Multi-byte fields are little-endian: bytes 0x01, 0x02 read as 0x0201.
    EXPECT_EQ(t->Left(), 0x0201);
    EXPECT_EQ(t->Top(), 0x0403);
    EXPECT_EQ(t->GridWidth(), 0x0605);
    EXPECT_EQ(t->GridHeight(), 0x0807);
    EXPECT_EQ(t->CellWidth(), 9);
    EXPECT_EQ(t->CellHeight(), 10);
    EXPECT_EQ(t->ForegroundColorIndex(), 11);
    EXPECT_EQ(t->BackgroundColorIndex(), 12);
    EXPECT_EQ(t->Text, (std::vector<std::string>{"Hello,", "world"}));

    // Set through the properties, each to another value; giflib reads them.
    t->SetLeft(0x1234);
    t->SetTop(0xFEDC);
    t->SetGridWidth(0x00FF);
    t->SetGridHeight(0xFF00);
    t->SetCellWidth(8);
    t->SetCellHeight(16);
    t->SetForegroundColorIndex(1);
    t->SetBackgroundColorIndex(0);
    t->Text = {"Maravel"};
    TDecoded theirs;
    ASSERT_TRUE(giftest::GiflibRead(g.SaveToBytes(), theirs));
    ASSERT_EQ(theirs.Frames.size(), 1u);
    const auto& ext = theirs.Frames[0].Extensions;
    // giflib reports the text body and then one continuation entry per text line, so a single line
    // gives two entries.
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext[0].first, PLAINTEXT_EXT_FUNC_CODE);
    // Setting 0x1234 gives bytes 34 12 in the body. The other words follow the same order.
    EXPECT_EQ(ext[0].second, Bytes({0x34, 0x12, 0xDC, 0xFE, 0xFF, 0x00, 0x00, 0xFF, 8, 16, 1, 0}));
    EXPECT_EQ(ext[1], std::make_pair(int(CONTINUE_EXT_FUNC_CODE), std::string("Maravel")));

    // A new text extension starts with block size 12 and every field 0.
    TGIFTextExtension fresh(nullptr);
    // Body[0] holds the block size, 12, which is the byte count of the fields above.
    EXPECT_EQ(fresh.Body[0], 12);
    // The fields are summed only because each is non-negative, so a sum of 0 means every one is 0.
    EXPECT_EQ(fresh.Left() + fresh.Top() + fresh.GridWidth() + fresh.GridHeight() + fresh.CellWidth() +
                  fresh.CellHeight() + fresh.ForegroundColorIndex() + fresh.BackgroundColorIndex(),
              0);
}

// Checks how comment lines are split, how a truncated graphic control extension is handled, and
// how a frame's transparency is tied to its graphic control extension.
TEST(GifExtensions, CommentLinesGraphicControlAndTransparency) {
    TGifPicture g;
    g.LoadFromBytes(Tiny(TinyImage()));
    TGIFSubImage* f = g.Images[0];
    auto c = std::make_unique<TGIFCommentExtension>(f);
    // A 300-character line cannot fit in one sub-block, whose limit is 255 bytes.
    c->Text = {std::string(300, 'a'), "second"};
    f->Extensions.Add(std::move(c));
    const std::string out = g.SaveToBytes();
    const size_t at = out.find(Bytes({'!', 0xFE}));
    ASSERT_NE(at, std::string::npos);
    // The byte at at + 2 is the first sub-block's size.
    EXPECT_EQ(uint8_t(out[at + 2]), 255);
    // The next size byte sits after the 255 data bytes, at at + 3 + 255, and the 45 remaining
    // characters follow it (300 - 255 = 45).
    EXPECT_EQ(uint8_t(out[at + 3 + 255]), 45);
    TGifPicture back;
    back.LoadFromBytes(out);
    auto* read = dynamic_cast<TGIFCommentExtension*>(back.Images[0]->Extensions.Items(0));
    ASSERT_NE(read, nullptr);
    // When read back, each sub-block becomes its own line, so the long line comes back as 255 and
    // 45 characters.
    EXPECT_EQ(read->Text, (std::vector<std::string>{std::string(255, 'a'), std::string(45, 'a'), "second"}));

    // A graphic control body cut short: one warning, no exception.
    TGifPicture cut;
    TWarnings w;
    w.Attach(cut);
    // The graphic control body declares 4 bytes, only 2 follow, and there is no trailer.
    EXPECT_NO_THROW(cut.LoadFromBytes(Tiny(Bytes({'!', 0xF9, 4, 1, 0}), "")));
    EXPECT_EQ(w.Messages, (std::vector<std::string>{"Premature end of data"}));

    // Deleting a transparent graphic control extension makes the frame opaque.
    TGifPicture t;
    // The packed byte 1 sets the transparency flag, and the last body byte makes index 1
    // transparent.
    t.LoadFromBytes(Tiny(Bytes({'!', 0xF9, 4, 1, 0, 0, 1, 0}) + TinyImage()));
    TGIFSubImage* tf = t.Images[0];
    EXPECT_TRUE(tf->Transparent);
    EXPECT_EQ(tf->Data, (std::vector<uint8_t>{0, 1, 1, 0}));
    // Removing extension 0 must also clear the frame's transparency and its graphic control
    // pointer.
    tf->Extensions.Delete(0);
    EXPECT_FALSE(tf->Transparent);
    EXPECT_EQ(tf->GraphicControlExtension, nullptr);
}

// giflib's writer keeps a copy of every local colour table it writes and
// frees only the last one; that leak is the oracle's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgif.so\n"; }

// Each case puts an unusual frame in front of a normal tiny image. The second frame must still
// decode, which shows the decoder left the stream at the next block.
TEST(GifRaster, DecoderEdgeCasesAndWhereTheStreamIsLeft) {
    const std::string gceTransparent1 = Bytes({'!', 0xF9, 4, 1, 0, 0, 1, 0});
    const std::string desc2x2 = Bytes({',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 2});
    const std::string desc3x2 = Bytes({',', 0, 0, 0, 0, 3, 0, 2, 0, 0, 2});
    struct TCase {
        const char* Name;
        std::string Frame;
        std::vector<uint8_t> Raster;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"clear, pixels, end", desc2x2 + Bytes({3, 0x44, 0x02, 0x05, 0}), {0, 1, 1, 0}, {}},
        {"terminator before the last pixels: the rest keeps the transparent index",
         gceTransparent1 + desc3x2 + Bytes({2, 0x44, 0x02, 0}),
         {0, 1, 1, 0, 1, 1},
         {"Decoder bit buffer under-run", "Decoder bit buffer under-run"}},
        {"codes after a complete raster are passed over", desc2x2 + Bytes({3, 0x44, 0x02, 0x21, 1, 0xAA, 0}),
         {0, 1, 1, 0}, {}},
        {"one-byte sub-blocks", desc2x2 + Bytes({1, 0x44, 1, 0x02, 1, 0x05, 0}), {0, 1, 1, 0}, {}},
    };
    for (const TCase& c : cases) {
        TGifPicture g;
        TWarnings w;
        w.Attach(g);
        ASSERT_NO_THROW(g.LoadFromBytes(Tiny(c.Frame + TinyImage()))) << c.Name;
        EXPECT_EQ(w.Messages, c.Warnings) << c.Name;
        // Every case yields exactly the broken frame followed by the intact tiny image.
        ASSERT_EQ(g.Images.Count(), 2) << c.Name;
        EXPECT_EQ(g.Images[0]->Data, c.Raster) << c.Name;
        EXPECT_EQ(g.Images[1]->Data, (std::vector<uint8_t>{0, 1, 1, 0})) << c.Name;
    }

    // A sub-block that claims more than the file holds: the rest is read.
    TGifPicture cut;
    TWarnings w;
    w.Attach(cut);
    // The sub-block claims 200 bytes but only three follow and the file has no trailer. The bytes
    // that are present still decode fully, with one warning.
    cut.LoadFromBytes(Tiny(desc2x2 + Bytes({200, 0x44, 0x02, 0x05}), ""));
    EXPECT_EQ(cut.Images[0]->Data, (std::vector<uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(w.Messages, (std::vector<std::string>{"Premature end of data"}));
}

TEST(GifRaster, EncoderEdgeCases) {
    // An empty frame: minimum code size, a sub-block holding only the end
    // code, the terminator. A one-bit picture still uses code size 2.
    TGifStream s;
    // With a minimum code size of 2, clear is code 4 and end is code 5, so the only sub-block
    // holds 0x05.
    TLZWEncoder().Encode(s, 1, 2, nullptr, false, 0, 0);
    EXPECT_EQ(s.Data, Bytes({2, 1, 0x05, 0}));

    // Every code stream the encoders write decodes the same when its
    // sub-blocks are cut into single bytes.
    std::mt19937 rng(9);
    TGifSpec spec;
    spec.Width = 120, spec.Height = 90, spec.GlobalBits = 8;
    giftest::TFrameSpec f;
    f.Width = 120, f.Height = 90, f.Interlace = true;
    spec.Frames = {f};
    giftest::Randomize(spec, rng);
    const std::vector<uint8_t>& raster = spec.Frames[0].Raster;
    for (int rle = 0; rle <= 1; ++rle) {
        TGifStream code;
        std::unique_ptr<TGIFEncoder> e;
        if (rle)
            e = std::make_unique<TRLEEncoder>();
        else
            e = std::make_unique<TLZWEncoder>();
        e->Encode(code, 8, 256, raster.data(), true, 90, 120);
        // The first byte is the minimum code size and is kept as it is.
        std::string small(1, code.Data[0]);
        // Walks the sub-blocks by their size bytes until the zero terminator, and copies each data
        // byte into a sub-block of its own.
        for (size_t at = 1; uint8_t(code.Data[at]) != 0; at += uint8_t(code.Data[at]) + 1)
            for (size_t k = 0; k < uint8_t(code.Data[at]); ++k) small += Bytes({1, uint8_t(code.Data[at + 1 + k])});
        small += '\0';
        // The screen has no global table (packed byte 0). The image descriptor covers the whole
        // screen with flag 0x40, interlaced, and has no local table, so the decoded indexes are
        // compared directly.
        const std::string file = Bytes({'G', 'I', 'F', '8', '9', 'a', 120, 0, 90, 0, 0, 0, 0, ',', 0, 0, 0, 0, 120, 0,
                                        90, 0, 0x40}) +
                                 small + ";";
        TGifPicture g;
        g.LoadFromBytes(file);
        ASSERT_EQ(g.Images.Count(), 1);
        // The raster stays in source order, so a match also checks that interlaced rows were put
        // back in their places.
        EXPECT_TRUE(g.Images[0]->Data == raster) << "run-length " << rle;
        TDecoded theirs;
        ASSERT_TRUE(giftest::GiflibRead(file, theirs));
        EXPECT_TRUE(theirs.Frames.at(0).Raster == raster) << "run-length " << rle;
    }
}

// Covers drawing an empty picture, drawing from inside a progress handler, resizing the screen
// against its frames, and copying with Assign.
TEST(GifPicture, DrawingCopyingAndSizing) {
    QImage canvas(8, 8, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    TGifPicture none;
    // A picture with no frames draws nothing, so the white fill remains.
    none.Draw(p, canvas.rect());
    EXPECT_EQ(canvas.pixel(3, 3), qRgb(255, 255, 255));

    // One frame: drawn at once, no painter even with animation on; a Draw
    // from inside its own progress handler paints nothing.
    TGifPicture one;
    one.LoadFromBytes(Tiny(TinyImage()));
    int nested = 0;
    // The handler calls Draw again while a Draw is running. That inner call must paint nothing and
    // leave no painter behind.
    one.OnProgress = [&](const void*, TProgressStage, int32_t, bool, const QRect&, const std::string&) {
        ++nested;
        one.Draw(p, canvas.rect());
    };
    one.DrawOptions = InitialDrawOptions;
    one.Draw(p, canvas.rect());
    EXPECT_GT(nested, 0);
    EXPECT_EQ(one.Painter, nullptr);
    EXPECT_TRUE(one.Painters.empty());
    // The alpha is forced to full so only the colour is compared. The left column shows index 0
    // (black), and the right edge shows index 1 (white) of the scaled 2 x 2 image.
    EXPECT_EQ(canvas.pixel(0, 0) | 0xFF000000u, qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(7, 0) | 0xFF000000u, qRgb(255, 255, 255));
    p.end();
    one.OnProgress = nullptr;

    // The screen cannot be made smaller than a frame; the same size is no
    // change.
    int changes = 0;
    one.OnChange = [&](const void*) { ++changes; };
    try {
        // The frame is 2 pixels wide, so a width of 1 must throw before anything changes.
        one.SetWidth(1);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Image width too small for contained frames");
    }
    // The height is already 2, so OnChange must not fire; the change to 5 fires it once.
    one.SetHeight(2);
    EXPECT_EQ(changes, 0);
    one.SetHeight(5);
    EXPECT_EQ(changes, 1);

    // A copy takes frames, settings and handlers but not the progress and
    // warning handlers.
    one.OnWarning = [](const void*, int32_t, const std::string&) {};
    one.StillFrameIndex = 0;
    one.DrawOptions = goTile;
    TGifPicture copy;
    // After the copy, both pictures must write the same bytes, while the copy has no progress or
    // warning handler.
    copy.Assign(&one);
    EXPECT_EQ(copy.Images.Count(), 1);
    EXPECT_EQ(copy.Images[0]->Data, one.Images[0]->Data);
    EXPECT_EQ(copy.DrawOptions, goTile);
    EXPECT_EQ(copy.StillFrameIndex, 0);
    EXPECT_FALSE(copy.OnProgress);
    EXPECT_FALSE(copy.OnWarning);
    EXPECT_EQ(copy.SaveToBytes(), one.SaveToBytes());
}

TEST(GifPicture, LoadingFromTheMiddleOfAStreamLeavesItAfterThePicture) {
    const std::string file = Tiny(TinyImage());
    // "before" is 6 characters. After loading, the stream must point just past the trailer, at
    // "after".
    std::istringstream in("before" + file + "after");
    in.seekg(6);
    TGifPicture g;
    g.LoadFromStream(in);
    EXPECT_EQ(in.tellg(), std::streampos(std::streamoff(6 + file.size())));
}

TEST(GifPicture, ClipboardCarriesTheGifAndAPlainPicture) {
    TGifPicture g;
    g.LoadFromBytes(Tiny(TinyImage()));
    // The picture goes to the clipboard and comes back unchanged.
    g.SaveToClipboardFormat();
    TGifPicture back;
    back.LoadFromClipboardFormat();
    EXPECT_EQ(back.SaveToBytes(), g.SaveToBytes());

    QMimeData picture;
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    // Plain image data on the clipboard is turned into a picture with one frame of the image's
    // width.
    picture.setImageData(image);
    TGifPicture fromImage;
    fromImage.LoadFromClipboardFormat(&picture);
    ASSERT_EQ(fromImage.Images.Count(), 1);
    EXPECT_EQ(fromImage.Width(), 3);

    QMimeData text;
    text.setText("no picture");
    try {
        // Text alone is not a picture, so loading must throw.
        fromImage.LoadFromClipboardFormat(&text);
        FAIL();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Unsupported clipboard format");
    }
}

TEST(GifOracle, WhatWeWriteGif2rgbShowsInTheSameColours) {
    // Skips the test when gif2rgb cannot be run.
    if (std::system("command -v gif2rgb >/dev/null 2>&1") != 0) GTEST_SKIP() << "gif2rgb (giflib-tools) is missing";
    std::mt19937 rng(12);
    for (int interlaced = 0; interlaced <= 1; ++interlaced) {
        TGifPicture g;
        // With dithering off, ToImage must match gif2rgb's output pixel for pixel.
        g.DrawOptions &= TGIFDrawOptions(~goDither);
        auto f = std::make_unique<TGIFSubImage>(&g);
        TGIFSubImage* frame = f.get();
        g.Add(std::move(f));
        // A 40-colour local table of random colours, with every pixel one of its 40 indexes.
        for (int i = 0; i < 40; ++i) frame->ColorMap.Add(RGBColor(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
        frame->SetBounds(0, 0, 37, 23);
        frame->SetInterlaced(interlaced);
        for (uint8_t& p : frame->Data) p = uint8_t(rng() % 40);
        const std::string dir = testing::TempDir();
        const std::string gif = dir + "gif2rgb-in.gif", rgb = dir + "gif2rgb-out.rgb";
        {
            std::ofstream out(gif, std::ios::binary);
            const std::string bytes = g.SaveToBytes();
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        // gif2rgb writes the frame as raw RGB triples, row by row.
        ASSERT_EQ(std::system(("gif2rgb -1 -o '" + rgb + "' '" + gif + "' >/dev/null 2>&1").c_str()), 0);
        std::ifstream in(rgb, std::ios::binary);
        const std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 37 x 23 pixels at 3 bytes each is 2553 bytes.
        ASSERT_EQ(shown.size(), size_t(37 * 23 * 3));
        const QImage ours = g.ToImage();
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                // Row y, column x starts at byte (y * 37 + x) * 3. For example, x = 1, y = 1 gives
                // 114.
                const size_t at = size_t(y * 37 + x) * 3;
                ASSERT_EQ(ours.pixel(x, y) | 0xFF000000u,
                          qRgb(uint8_t(shown[at]), uint8_t(shown[at + 1]), uint8_t(shown[at + 2])))
                    << "interlaced " << interlaced << " at " << x << "," << y;
            }
    }
}
