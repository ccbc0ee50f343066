/*
 * Builds GIF files with giflib from a spec of screen, colour tables, frames and first-frame
 * extensions, and reads bytes back through giflib into plain decoded structures, so the tests can
 * hold their own reader and writer against it. PlacedFrame and Randomize fill a TGifSpec from one
 * random engine. GiflibWrite turns the spec into bytes through an output callback that appends to
 * a string, and GiflibRead parses bytes through an input callback that advances an offset. The
 * same engine goes to Randomize and then to GiflibWrite, since local tables are drawn from it
 * while writing.
 */
#pragma once
// Shared helpers of the GIF tests: files written and read by giflib (the
// oracle) from a description of screen, tables, frames and extensions.
#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace giftest {

// One frame to write: its placement inside the screen, an optional local table given in bits, and
// an optional control block whose transparent index is -1 for none. The raster holds Width times
// Height indexes.
struct TFrameSpec {
    int Left = 0, Top = 0, Width = 1, Height = 1;
    bool Interlace = false;
    int LocalBits = 0;  // 0: no local table
    bool Gce = false;
    int Disposal = 0, Delay = 0, Transparent = -1;
    std::vector<uint8_t> Raster;  // rows top to bottom
};

// GlobalColors and LocalColors hold r, g and b bytes, 3 per entry; GlobalBits 2 means 4 entries
// and 12 bytes.
struct TGifSpec {
    int Width = 1, Height = 1;
    int GlobalBits = 0;  // 0: no global table
    std::vector<TFrameSpec> Frames;
    std::string Comment;  // on the first frame when not empty
    int Loops = -1;       // loop extension on the first frame when >= 0
    // Further extension blocks of the first frame as giflib keeps them: the
    // function code (CONTINUE_EXT_FUNC_CODE for a further sub-block) and the
    // block's bytes.
    std::vector<std::pair<int, std::string>> Extensions;
    std::vector<std::vector<uint8_t>> GlobalColors, LocalColors;
};

// A frame as giflib read it. Disposal, Delay and Transparent stay -1 when no control block was
// found.
struct TDecodedFrame {
    int Left, Top, Width, Height;
    bool Interlace;
    std::vector<uint8_t> Raster;
    std::vector<uint8_t> LocalColors;  // r, g, b per entry
    int Disposal = -1, Delay = -1, Transparent = -1;
    std::vector<std::pair<int, std::string>> Extensions = {};  // as in TGifSpec
};

struct TDecoded {
    int Width = 0, Height = 0;
    std::vector<uint8_t> GlobalColors;
    std::vector<TDecodedFrame> Frames;
};

// A frame of random size placed at random inside a screen.
inline TFrameSpec PlacedFrame(std::mt19937& rng, int screenWidth, int screenHeight) {
    TFrameSpec f;
    // A width from 1 to screenWidth and a left from 0 to screenWidth minus width keep the frame
    // inside the screen: a screen of 10 with width 4 gives a left of 0 to 6, so the right edge is
    // at most 10.
    f.Width = 1 + int(rng() % unsigned(screenWidth));
    f.Height = 1 + int(rng() % unsigned(screenHeight));
    f.Left = int(rng() % unsigned(screenWidth - f.Width + 1));
    f.Top = int(rng() % unsigned(screenHeight - f.Height + 1));
    return f;
}

inline std::vector<uint8_t> RandomColors(int bits, std::mt19937& rng) {
    // Two to the power bits entries of 3 bytes each: bits 3 gives 24 bytes.
    std::vector<uint8_t> c(size_t(3) << bits);
    for (auto& b : c) b = uint8_t(rng());
    return c;
}

// Fills the spec's tables and rasters at random (indexes inside the table
// each frame uses), with runs so that the string table fills up.
inline void Randomize(TGifSpec& s, std::mt19937& rng) {
    if (s.GlobalBits) s.GlobalColors = {RandomColors(s.GlobalBits, rng)};
    for (auto& f : s.Frames) {
        // Indexes are bounded by the table the frame uses: its local table if it has one, else the
        // global one.
        const int bits = f.LocalBits ? f.LocalBits : s.GlobalBits;
        f.Raster.resize(size_t(f.Width) * f.Height);
        const int colors = 1 << bits;
        int run = 0, value = 0;
        for (auto& p : f.Raster) {
            // A new value is drawn once the current run is spent. Runs last up to 12 pixels, and
            // one pixel in three gets an independent random index that breaks the run.
            if (run-- <= 0) {
                run = int(rng() % 12);
                value = int(rng() % unsigned(colors));
            }
            p = uint8_t(rng() % 3 == 0 ? rng() % unsigned(colors) : unsigned(value));
        }
    }
}

// giflib output callback: UserData is the string given to EGifOpen, and returning len reports a
// full write.
inline int WriteToString(GifFileType* gif, const GifByteType* data, int len) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size_t(len));
    return len;
}

inline ColorMapObject* MakeMap(int bits, const std::vector<uint8_t>& rgb) {
    // rgb must hold 3 bytes per entry, 3 << bits in all, as RandomColors produces.
    ColorMapObject* m = GifMakeMapObject(1 << bits, nullptr);
    for (int i = 0; i < (1 << bits); ++i) {
        m->Colors[i].Red = rgb[size_t(3 * i)];
        m->Colors[i].Green = rgb[size_t(3 * i + 1)];
        m->Colors[i].Blue = rgb[size_t(3 * i + 2)];
    }
    return m;
}

// The file giflib writes for the spec.
inline std::string GiflibWrite(const TGifSpec& s, std::mt19937& rng) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, WriteToString, &err);
    if (!gif) throw std::runtime_error("EGifOpen failed");
    gif->SWidth = s.Width;
    gif->SHeight = s.Height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = 0;
    gif->SColorMap = s.GlobalBits ? MakeMap(s.GlobalBits, s.GlobalColors.at(0)) : nullptr;
    for (size_t i = 0; i < s.Frames.size(); ++i) {
        const TFrameSpec& f = s.Frames[i];
        SavedImage* si = GifMakeSavedImage(gif, nullptr);
        si->ImageDesc.Left = f.Left;
        si->ImageDesc.Top = f.Top;
        si->ImageDesc.Width = f.Width;
        si->ImageDesc.Height = f.Height;
        si->ImageDesc.Interlace = f.Interlace;
        si->ImageDesc.ColorMap = f.LocalBits ? MakeMap(f.LocalBits, RandomColors(f.LocalBits, rng)) : nullptr;
        si->RasterBits = static_cast<GifByteType*>(malloc(f.Raster.size() + 1));
        std::memcpy(si->RasterBits, f.Raster.data(), f.Raster.size());
        if (i == 0 && s.Loops >= 0) {
            GifAddExtensionBlock(&si->ExtensionBlockCount, &si->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                                 (unsigned char*)"NETSCAPE2.0");
            // The loop count follows sub-block id 1, low byte first; Loops 0 writes 1, 0, 0.
            unsigned char loop[3] = {1, uint8_t(s.Loops), uint8_t(s.Loops >> 8)};
            GifAddExtensionBlock(&si->ExtensionBlockCount, &si->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3, loop);
        }
        if (i == 0)
            for (const auto& [function, bytes] : s.Extensions)
                GifAddExtensionBlock(&si->ExtensionBlockCount, &si->ExtensionBlocks, function, int(bytes.size()),
                                     (unsigned char*)bytes.data());
        if (i == 0 && !s.Comment.empty())
            GifAddExtensionBlock(&si->ExtensionBlockCount, &si->ExtensionBlocks, COMMENT_EXT_FUNC_CODE,
                                 int(s.Comment.size()), (unsigned char*)s.Comment.data());
        if (f.Gce) {
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = f.Disposal;
            gcb.DelayTime = f.Delay;
            gcb.TransparentColor = f.Transparent;
            EGifGCBToSavedExtension(&gcb, gif, int(i));
        }
    }
    // Writing closes the file but leaves the frames to us.
    SavedImage* images = gif->SavedImages;
    const int count = gif->ImageCount;
    ColorMapObject* screenMap = gif->SColorMap;
    const bool ok = EGifSpew(gif) == GIF_OK;
    for (int i = 0; i < count; ++i) {
        GifFreeMapObject(images[i].ImageDesc.ColorMap);
        free(images[i].RasterBits);
        GifFreeExtensions(&images[i].ExtensionBlockCount, &images[i].ExtensionBlocks);
    }
    free(images);
    GifFreeMapObject(screenMap);
    // Thrown only after the frames and the screen table have been released.
    if (!ok) throw std::runtime_error("EGifSpew failed");
    return out;
}

// Read cursor for the giflib input callback: the bytes, which it does not own, and the next offset
// to read.
struct TReader {
    const std::string* Data;
    size_t Pos;
};

inline int ReadFromString(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<TReader*>(gif->UserData);
    // Copies at most what remains, so a request past the end returns a short count, and 0 at the
    // very end.
    const size_t n = std::min(size_t(len), r->Data->size() - r->Pos);
    std::memcpy(buf, r->Data->data() + r->Pos, n);
    r->Pos += n;
    return int(n);
}

// What giflib reads from the bytes; false when it refuses them.
inline bool GiflibRead(const std::string& bytes, TDecoded& out) {
    TReader r{&bytes, 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, ReadFromString, &err);
    if (!gif) return false;
    // A failed slurp still closes the file before false is reported.
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &err);
        return false;
    }
    // out is reset only after giflib has accepted the bytes, so a refusal leaves it untouched.
    out = TDecoded();
    out.Width = gif->SWidth;
    out.Height = gif->SHeight;
    if (gif->SColorMap)
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            out.GlobalColors.insert(out.GlobalColors.end(), {c.Red, c.Green, c.Blue});
        }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& si = gif->SavedImages[i];
        TDecodedFrame f{si.ImageDesc.Left, si.ImageDesc.Top, si.ImageDesc.Width, si.ImageDesc.Height,
                        si.ImageDesc.Interlace, {}, {}};
        // giflib's raster holds Width times Height bytes, which DGifSlurp has already
        // de-interlaced.
        f.Raster.assign(si.RasterBits, si.RasterBits + size_t(f.Width) * f.Height);
        if (si.ImageDesc.ColorMap)
            for (int k = 0; k < si.ImageDesc.ColorMap->ColorCount; ++k) {
                const GifColorType& c = si.ImageDesc.ColorMap->Colors[k];
                f.LocalColors.insert(f.LocalColors.end(), {c.Red, c.Green, c.Blue});
            }
        GraphicsControlBlock gcb;
        // Without a control block the three fields keep -1.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            f.Disposal = gcb.DisposalMode;
            f.Delay = gcb.DelayTime;
            f.Transparent = gcb.TransparentColor;
        }
        // Every extension block is kept with its function code, the control block among them.
        for (int k = 0; k < si.ExtensionBlockCount; ++k) {
            const ExtensionBlock& e = si.ExtensionBlocks[k];
            f.Extensions.emplace_back(e.Function,
                                      std::string(reinterpret_cast<const char*>(e.Bytes), size_t(e.ByteCount)));
        }
        out.Frames.push_back(std::move(f));
    }
    DGifCloseFile(gif, &err);
    return true;
}

}  // namespace giftest
