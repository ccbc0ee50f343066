#pragma once
// GIF pictures (87a and 89a): the part tree that mirrors the file (header
// with the logical screen and global colour table, frames with their
// extensions, local tables and rasters, trailer), the raster codecs, the
// extension blocks, frame rendering, the picture object with its bitmap
// cache and animation painters, and optimisation.
//
// Bitmaps are QImage objects: a frame renders to an 8-bit indexed image with
// a 256-entry colour table and a one-bit mask; canvases are QPainter objects.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QRect>

#include "imaging/PngPicture.h"
#include "platform/Exceptions.h"
#include "platform/Lock.h"

class QPainter;
class QMimeData;

namespace imaging {

class GIFException : public platform::Exception {
public:
    explicit GIFException(std::string message) : platform::Exception(std::move(message)) {}
};

// Largest number of pixels of a frame or of the logical screen. Larger
// descriptors are refused when read, before anything is reserved.
constexpr uint64_t GifMaxPixels = uint64_t(1) << 24;

class TGifPicture;
class TGIFSubImage;
class TGIFHeader;
class TGIFExtension;
class TGIFGraphicControlExtension;
class TGIFPainter;

// ---- byte stream ----------------------------------------------------------

// The bytes of a GIF in memory with a read/write position.
class TGifStream {
public:
    TGifStream() = default;
    explicit TGifStream(std::string data) : Data(std::move(data)) {}
    size_t Size() const { return Data.size(); }
    size_t Remaining() const { return Position < Data.size() ? Data.size() - Position : 0; }
    // Reads up to `count` bytes; returns how many were read.
    size_t Read(void* buffer, size_t count);
    // Reads exactly `count` bytes or raises "Premature end of data".
    void ReadExact(void* buffer, size_t count);
    // The next byte, or -1 at the end.
    int ReadByte() { return Position < Data.size() ? uint8_t(Data[Position++]) : -1; }
    void Seek(size_t pos) { Position = pos; }
    void Skip(size_t count) { Position = count > Remaining() ? Data.size() : Position + count; }
    void Write(const void* buffer, size_t count);
    void WriteByte(uint8_t b) { Write(&b, 1); }
    void WriteWord(uint16_t w);

    std::string Data;
    size_t Position = 0;
};

// ---- events ---------------------------------------------------------------

enum class TProgressStage { psStarting, psRunning, psEnding };
using TGIFWarning = std::function<void(const void* Sender, int32_t Severity, const std::string& Message)>;
using TProgressEvent = std::function<void(const void* Sender, TProgressStage Stage, int32_t Percent, bool Redraw,
                                          const QRect& R, const std::string& Message)>;
using TNotifyEvent = std::function<void(const void* Sender)>;

// ---- colour tables --------------------------------------------------------

struct TGIFColor {
    uint8_t Red = 0, Green = 0, Blue = 0;
};
// (use count, entry index) per entry of a colour table.
struct THistogramEntry {
    int32_t Count = 0;
    int32_t Index = 0;
};
using THistogram = std::vector<THistogramEntry>;
using TColorMapOptimizeMap = std::array<uint8_t, 256>;

class TGIFColorMap {
public:
    virtual ~TGIFColorMap() = default;
    virtual void Warning(int32_t Severity, const std::string& Message);
    virtual void BuildHistogram(THistogram& Histogram);
    virtual void MapImages(const TColorMapOptimizeMap& Map);
    // Orders the table by use and drops unused entries; true when it changed.
    bool Optimize();
    virtual void Changed() {}

    int32_t Count = 0;
    bool Optimized = false;
    std::array<TGIFColor, 256> Data{};
    // Entries allocated (16 for up to 16, else multiples of 32, at most 256).
    int32_t Capacity() const;

    int32_t Add(TColor Color);
    int32_t IndexOf(TColor Color) const;
    int32_t AddUnique(TColor Color);
    void Delete(int32_t Index);
    void Clear();
    // The entry as 0x00BBGGRR; outside the table: warning and entry 0.
    TColor Colors(int32_t Index);
    void SetColors(int32_t Index, TColor Color);
    int32_t BitsPerPixel() const;
    void Assign(const TGIFColorMap& Source);
    void ImportPalette(const TPalette& Palette);
    void ImportRGB(const TRGBQuad* Colors, int32_t Count);
    TPalette ExportPalette() const;
    // Reads `count` entries; writes Count entries padded to 2^BitsPerPixel.
    void LoadFromStream(TGifStream& Stream, int32_t Count);
    void SaveToStream(TGifStream& Stream) const;

protected:
    void Change();
    int32_t FCapacity = 0;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* Header) : HeaderItem(Header) {}
    void Warning(int32_t Severity, const std::string& Message) override;
    void BuildHistogram(THistogram& Histogram) override;
    void MapImages(const TColorMapOptimizeMap& Map) override;
    void Changed() override;
    TGIFHeader* HeaderItem;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* Frame) : SubImage(Frame) {}
    void Warning(int32_t Severity, const std::string& Message) override;
    void BuildHistogram(THistogram& Histogram) override;
    void MapImages(const TColorMapOptimizeMap& Map) override;
    void Changed() override;
    TGIFSubImage* SubImage;
};

// ---- parts ----------------------------------------------------------------

class TGIFItem {
public:
    explicit TGIFItem(TGifPicture* AImage) : Image(AImage) {}
    virtual ~TGIFItem() = default;
    // 1 = "87a", 2 = "89a".
    virtual int32_t GetVersion() const { return 1; }
    virtual void Warning(int32_t Severity, const std::string& Message);
    virtual void SaveToStream(TGifStream& Stream) = 0;
    virtual void LoadFromStream(TGifStream& Stream) = 0;
    void SaveToFile(const std::string& FileName);
    void LoadFromFile(const std::string& FileName);

    TGifPicture* Image;
};

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGifPicture* AImage);
    int32_t GetVersion() const override;
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
    void Assign(const TGIFHeader& Source);
    // Recomputes the packed byte from the colour tables.
    void Prepare();

    uint16_t Width = 0, Height = 0;
    uint8_t Packed = 0, BackgroundColorIndex = 0, AspectRatio = 0;
    TGIFGlobalColorMap ColorMap;
};

class TGIFTrailer : public TGIFItem {
public:
    using TGIFItem::TGIFItem;
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
};

// An ordered list of owned parts. Delete takes the part out of the list
// before it is freed, so its destructor sees a consistent owner.
template <class T>
class TGIFList {
public:
    ~TGIFList() { Clear(); }
    int32_t Count() const { return int32_t(FItems.size()); }
    T* Items(int32_t Index) const { return FItems.at(size_t(Index)).get(); }
    T* operator[](int32_t Index) const { return Items(Index); }
    int32_t Add(std::unique_ptr<T> Item) {
        FItems.push_back(std::move(Item));
        return Count() - 1;
    }
    void Delete(int32_t Index) {
        std::unique_ptr<T> gone = std::move(FItems.at(size_t(Index)));
        FItems.erase(FItems.begin() + Index);
    }
    std::unique_ptr<T> Remove(T* Item) {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].get() == Item) {
                std::unique_ptr<T> p = std::move(FItems[i]);
                FItems.erase(FItems.begin() + ptrdiff_t(i));
                return p;
            }
        return nullptr;
    }
    void Clear() {
        while (!FItems.empty()) Delete(0);
    }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

// The extensions that stand before one frame's image.
class TGIFExtensionList : public TGIFList<TGIFExtension> {
public:
    explicit TGIFExtensionList(TGIFSubImage* Frame) : SubImage(Frame) {}
    void SaveToStream(TGifStream& Stream);
    void LoadFromStream(TGifStream& Stream, TGIFSubImage* Parent);

    TGIFSubImage* SubImage;
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGifPicture* AImage);
    ~TGIFSubImage() override;
    int32_t GetVersion() const override;
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
    void Clear();

    bool Interlaced() const { return (Packed & 0x40) != 0; }
    void SetInterlaced(bool Value) { Packed = Value ? (Packed | 0x40) : (Packed & ~0x40); }
    bool Empty() const { return Data.empty() || Width == 0 || Height == 0; }
    QRect BoundsRect() const { return QRect(Left, Top, Width, Height); }
    TGIFColorMap& ActiveColorMap();
    // The transparent index of the graphic control extension (0 without one).
    uint8_t TransparentIndex() const;

    // Rendering.
    const QImage* GetBitmap();
    TPalette GetPalette();
    void SetPalette(const TPalette& Palette);
    bool HasMask();
    void Draw(QPainter& Canvas, const QRect& Rect, bool DoTransparent, bool DoTile);
    void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
    uint8_t Pixels(int32_t X, int32_t Y) const;
    void SetPixels(int32_t X, int32_t Y, uint8_t Value);
    uint8_t* ScanLine(int32_t Y);
    void Assign(const TGIFSubImage* Source);
    // A true-colour or indexed picture becomes this frame (colour reduction
    // with the image's settings when it holds more than 256 colours).
    void AssignImage(const QImage& Source);
    void NewImage();
    void FreeImage();
    void FreeBitmap();
    void FreeMask();

    // Rendering caches.
    std::unique_ptr<QImage> Bitmap;
    QImage Mask;  // one bit per pixel, 1 = transparent
    bool MaskRebuild = true;
    std::optional<TPalette> FramePalette;
    // The raster: one colour index per pixel, rows top to bottom.
    std::vector<uint8_t> Data;
    TGIFLocalColorMap ColorMap;
    uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
    uint8_t Packed = 0;
    TGIFExtensionList Extensions;
    bool Transparent = false;
    TGIFGraphicControlExtension* GraphicControlExtension = nullptr;

private:
    void BuildBitmap();
    void ApplyMask(const QImage& Mask8);
};

class TGIFFrameList : public TGIFList<TGIFSubImage> {
public:
    explicit TGIFFrameList(TGifPicture* AImage) : Image(AImage) {}
    // Appends the frame and makes it this picture's.
    int32_t Add(std::unique_ptr<TGIFSubImage> Item);
    void SaveToStream(TGifStream& Stream);
    void LoadFromStream(TGifStream& Stream, TGifPicture* Parent);

    TGifPicture* Image;
};

// ---- extensions -----------------------------------------------------------

// A class of extension: how to make one and how it hands a block on to a
// more specific class.
struct TGIFExtensionClass {
    const char* Name;
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* Frame);
    const TGIFExtensionClass* (*FindSubExtension)(TGifStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* AFrame);
    int32_t GetVersion() const override { return 2; }
    virtual uint8_t ExtensionType() const = 0;
    virtual const TGIFExtensionClass& Class() const = 0;
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
    // The stream stands just after a '!': the class for the block, or none.
    static const TGIFExtensionClass* FindExtension(TGifStream& Stream);

    TGIFSubImage* Frame;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    static const TGIFExtensionClass ClassInfo;
    explicit TGIFGraphicControlExtension(TGIFSubImage* AFrame);
    ~TGIFGraphicControlExtension() override;
    uint8_t ExtensionType() const override { return 0xF9; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;

    bool Transparent() const { return (Body[1] & 1) != 0; }
    void SetTransparent(bool Value);
    uint8_t TransparentColorIndex() const { return Body[4]; }
    void SetTransparentColorIndex(uint8_t Value);
    uint16_t Delay() const { return uint16_t(Body[2] | (Body[3] << 8)); }
    void SetDelay(uint16_t Value) { Body[2] = uint8_t(Value), Body[3] = uint8_t(Value >> 8); }
    bool UserInput() const { return (Body[1] & 2) != 0; }
    void SetUserInput(bool Value) { Body[1] = Value ? (Body[1] | 2) : (Body[1] & ~2); }
    uint8_t Disposal() const { return (Body[1] >> 2) & 7; }
    void SetDisposal(uint8_t Value) { Body[1] = uint8_t((Body[1] & ~0x1C) | ((Value << 2) & 0x1C)); }

    // Block size, packed, delay (2), transparent index, terminator.
    std::array<uint8_t, 6> Body{};
};

class TGIFTextExtension : public TGIFExtension {
public:
    static const TGIFExtensionClass ClassInfo;
    explicit TGIFTextExtension(TGIFSubImage* AFrame);
    uint8_t ExtensionType() const override { return 0x01; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
    // The text grid's place and size in pixels, its character cell in
    // pixels, and its colour indexes, read from and written to the body.
    uint16_t Left() const { return Word(1); }
    void SetLeft(uint16_t Value) { SetWord(1, Value); }
    uint16_t Top() const { return Word(3); }
    void SetTop(uint16_t Value) { SetWord(3, Value); }
    uint16_t GridWidth() const { return Word(5); }
    void SetGridWidth(uint16_t Value) { SetWord(5, Value); }
    uint16_t GridHeight() const { return Word(7); }
    void SetGridHeight(uint16_t Value) { SetWord(7, Value); }
    uint8_t CellWidth() const { return Body[9]; }
    void SetCellWidth(uint8_t Value) { Body[9] = Value; }
    uint8_t CellHeight() const { return Body[10]; }
    void SetCellHeight(uint8_t Value) { Body[10] = Value; }
    uint8_t ForegroundColorIndex() const { return Body[11]; }
    void SetForegroundColorIndex(uint8_t Value) { Body[11] = Value; }
    uint8_t BackgroundColorIndex() const { return Body[12]; }
    void SetBackgroundColorIndex(uint8_t Value) { Body[12] = Value; }

    // Block size 12, left, top, grid width, grid height (u16), cell width,
    // cell height, foreground and background colour indexes (u8), as stored.
    std::array<uint8_t, 13> Body{};
    std::vector<std::string> Text;

private:
    uint16_t Word(size_t At) const { return uint16_t(Body[At] | (Body[At + 1] << 8)); }
    void SetWord(size_t At, uint16_t Value) { Body[At] = uint8_t(Value), Body[At + 1] = uint8_t(Value >> 8); }
};

class TGIFCommentExtension : public TGIFExtension {
public:
    static const TGIFExtensionClass ClassInfo;
    using TGIFExtension::TGIFExtension;
    uint8_t ExtensionType() const override { return 0xFE; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
    std::vector<std::string> Text;
};

// An application extension. The plain class keeps the data sub-blocks of a
// block it has no specific class for, byte for byte.
class TGIFApplicationExtension : public TGIFExtension {
public:
    static const TGIFExtensionClass ClassInfo;
    using TGIFExtension::TGIFExtension;
    uint8_t ExtensionType() const override { return 0xFF; }
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void SaveToStream(TGifStream& Stream) override;
    void LoadFromStream(TGifStream& Stream) override;
    virtual void SaveData(TGifStream& Stream);
    virtual void LoadData(TGifStream& Stream);

    std::array<uint8_t, 11> Identifier{};
    std::vector<std::string> Blocks;  // each 1-255 bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClass ClassInfo;
    using TGIFApplicationExtension::TGIFApplicationExtension;
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
};

// The loop extension ("NETSCAPE2.0", also read under "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClass ClassInfo;
    explicit TGIFAppExtNSLoop(TGIFSubImage* AFrame);
    const TGIFExtensionClass& Class() const override { return ClassInfo; }
    void SaveData(TGifStream& Stream) override;
    void LoadData(TGifStream& Stream) override;
    uint16_t Loops = 0;       // 0 = without end
    uint32_t BufferSize = 0;  // 0 = not given
};

// Label registry (0x01, 0xF9, 0xFE, 0xFF) and application registry.
const TGIFExtensionClass* FindExtensionClass(uint8_t Label);
const TGIFExtensionClass* FindApplicationClass(const uint8_t Identifier[11]);

// ---- raster codecs --------------------------------------------------------

// Fills the frame's raster from the stream standing at the minimum code size.
void DecodeRaster(TGIFSubImage& Frame, TGifStream& Stream);

using TEncoderWarning = std::function<void(int32_t Severity, const std::string& Message)>;

class TGIFEncoder {
public:
    virtual ~TGIFEncoder() = default;
    void Encode(TGifStream& Stream, int32_t BitsPerPixel, int32_t ColorCount, const uint8_t* Raster,
                bool Interlaced, int32_t Height, int32_t Width);
    TEncoderWarning OnWarning;

protected:
    virtual void Output(int32_t Code);
    virtual void Clear() = 0;
    virtual void Compress() = 0;
    // The next pixel of the walk (rows in interlace order); -1 at the end.
    int32_t NextPixel();
    void FlushBits();

    int32_t ColorCount = 0, BitsPerPixel = 0, Width = 0, Height = 0;
    bool IsInterlaced = false;
    const uint8_t* Raster = nullptr;
    const uint8_t* Pixel = nullptr;
    std::string Block;  // the sub-block being filled (length byte first)
    TGifStream* Stream = nullptr;
    uint32_t BitBuffer = 0;
    int32_t BitCount = 0;
    bool ClearFlag = false;
    int32_t BitsPerCode = 0, InitialBitsPerCode = 0, MaxCode = 0, ClearCode = 0, EOFCode = 0, BaseCode = 0;
    int32_t RunLeft = 0, Row = 0, Pass = 0;
};

class TLZWEncoder : public TGIFEncoder {
protected:
    void Output(int32_t Code) override;
    void Clear() override;
    void Compress() override;

private:
    int32_t FreeEntry = 0;
    std::vector<uint32_t> HashTable;
};

class TRLEEncoder : public TGIFEncoder {
protected:
    void Output(int32_t Code) override;
    void Clear() override;
    void Compress() override;

private:
    void PlainOutput(int32_t Code);
    void FlushFromClear(int32_t Count);
    void FlushWithTable(int32_t Count);
    void FlushRun();
    int32_t ComputeTriangleCount(int32_t Count, int32_t NRepCodes) const;
    int32_t MaxOutput = 0, InitialBumpPoint = 0, InitialClearPoint = 0;
    int32_t RunPixel = -1, RunCount = 0, TablePixel = 0, TableMax = 0;
    int32_t OutCount = 0, ClearPoint = 0, BumpPoint = 0;
    bool JustCleared = false;
};

// ---- colour reduction -----------------------------------------------------

// 216-colour palette: red outermost, then green, then blue, 0..255 by 51.
TPalette CreateWebSafePalette();
// Reduces a picture to an 8-bit indexed image. Method 0 gives a 24-bit
// copy; methods above 9 and dither modes above 6 give a null image.
QImage ReduceBitmapColors(const QImage& Bitmap, int32_t Method, int32_t DitherMode, int32_t Bits,
                          const TPalette& Palette);
// Octree palette of a picture (with the 20 system colours at both ends
// when asked).
TPalette CreateOptimizedPalette(const QImage& Bitmap, int32_t Colors, int32_t ColorBits, bool WithSystemColors);

class TColorLookup {
public:
    explicit TColorLookup(int32_t AColors) : Colors(AColors) {}
    virtual ~TColorLookup() = default;
    virtual uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) = 0;
    int32_t Colors;
};
class TNetscapeColorLookup : public TColorLookup {
public:
    TNetscapeColorLookup() : TColorLookup(216) {}
    uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
};
class TGrayScaleLookup : public TColorLookup {
public:
    TGrayScaleLookup() : TColorLookup(256) {}
    uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
};
class TMonochromeLookup : public TColorLookup {
public:
    TMonochromeLookup() : TColorLookup(2) {}
    uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
};
// Nearest entry of a palette (squared distance, first of equals).
class TSlowColorLookup : public TColorLookup {
public:
    explicit TSlowColorLookup(const TPalette& Palette);
    uint8_t Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;

private:
    TPalette FPalette;
};

// Nearest-colour mapping; the error-diffusion ditherers derive from it. Rows
// are walked alternately left to right and right to left.
class TDitherEngine {
public:
    TDitherEngine(int32_t AWidth, TColorLookup& ALookup) : Lookup(ALookup), Width(AWidth) {}
    virtual ~TDitherEngine() = default;
    virtual uint8_t Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B);
    virtual void NextLine();
    int32_t Direction = 1;
    int32_t Column = 0;
    TColorLookup& Lookup;
    int32_t Width;
};

// Error diffusion with a kernel of weights over the rows ahead.
class TErrorDiffusionDitherer : public TDitherEngine {
public:
    struct TWeight {
        int32_t Row, Offset, Weight;
    };
    TErrorDiffusionDitherer(int32_t AWidth, TColorLookup& ALookup, int32_t ADivisor, std::vector<TWeight> AKernel);
    uint8_t Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) override;
    void NextLine() override;

private:
    int32_t Divisor;
    std::vector<TWeight> Kernel;
    int32_t Reach = 0, Rows = 0;
    // Per row ahead (0 = current), per channel: errors × divisor.
    std::vector<std::vector<int32_t>> Errors;
};

// Dither mode 0..6 (0 = nearest colour); none for other modes.
std::unique_ptr<TDitherEngine> CreateDitherer(int32_t DitherMode, int32_t Width, TColorLookup& Lookup);

// ---- painter --------------------------------------------------------------

using TGIFDrawOptions = uint16_t;
constexpr TGIFDrawOptions goAsync = 1 << 0;  // DrawThreaded
constexpr TGIFDrawOptions goTransparent = 1 << 1;
constexpr TGIFDrawOptions goAnimate = 1 << 2;
constexpr TGIFDrawOptions goLoop = 1 << 3;
constexpr TGIFDrawOptions goLoopContinously = 1 << 4;  // DrawLoopForever
constexpr TGIFDrawOptions goValidateCanvas = 1 << 5;
constexpr TGIFDrawOptions goDirectDraw = 1 << 6;
constexpr TGIFDrawOptions goClearOnLoop = 1 << 7;
constexpr TGIFDrawOptions goTile = 1 << 8;
constexpr TGIFDrawOptions goDither = 1 << 9;
constexpr TGIFDrawOptions goAutoDither = 1 << 10;

constexpr int32_t MillisecondsPerDelayUnit = 12;
constexpr int32_t FallbackFrameDelay = 10;
constexpr int32_t ShortestFrameDelay = 3;
constexpr int32_t LongestFrameDelay = 1000;

// Priorities of painter threads. Linux applies them per thread where it
// lets the process: idle is the idle scheduling class, the others the
// normal class at nice 10, 5, 0, -5, -10 and -15 (raising a thread above
// normal needs the privilege to do so; without it the thread stays where
// it was).
enum TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
// Applies Priority to the thread Tid (a Linux thread id); false when the
// system refused some of it.
bool ApplyThreadPriority(int32_t Tid, TThreadPriority Priority);

class TGIFPainter {
public:
    TGIFPainter(TGIFPainter** APainter, TGIFDrawOptions Options, const QRect& ARect, QPainter* ACanvas,
                TGifPicture* AImage);
    ~TGIFPainter();
    // Threaded painters: lets the thread run.
    void Start();
    // Asks the painter to end; a sleeping threaded painter wakes at once.
    void Stop();
    bool Terminated() const { return FTerminated.load(); }
    bool Threaded() const { return FThreaded; }
    bool Finished() const { return FFinished.load(); }
    // The priority of a threaded painter's thread, applied at once while it
    // runs and when it starts.
    void SetThreadPriority(TThreadPriority Value);
    TThreadPriority ThreadPriority() const;
    // The Linux id of the running painter thread; 0 when none runs.
    int32_t ThreadId() const { return FThreadId.load(); }
    // Runs the whole painting (the thread body, or the synchronous call).
    void Execute();

    TGifPicture* Image;
    QPainter* Canvas;
    QRect Rect;
    TGIFDrawOptions DrawOptions;
    int32_t AnimationSpeed;
    std::atomic<int32_t> ActiveFrame{-1};
    uint8_t Disposal = 0, PreviousDisposal = 0;
    std::unique_ptr<QImage> BufferBitmap, PreviousBitmap, BackgroundBitmap;
    bool Restart = false;
    std::atomic<bool> FramePainted{false};
    TGIFPainter** PainterReference;
    TNotifyEvent OnStartPaint, OnPaint, OnAfterPaint, OnLoop, OnEndPaint;
    // Milliseconds slept before each frame, as the painter computed them.
    std::vector<int32_t> Waits;

private:
    friend class TGifPicture;
    void DoEvent(const TNotifyEvent& Event);
    void DoPaintFrame();
    void DoPaint();
    void RestoreBackground(QImage& Target, TGIFSubImage& Frame);
    bool Wait(uint32_t Milliseconds);
    void CleanUp();

    QColor BackgroundColor() const;
    TColor FBackground = 0;
    bool FThreaded = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FWakeSignal = false;
    std::thread FThread;
    mutable std::mutex FPriorityLock;
    TThreadPriority FPriority = tpNormal;
    std::atomic<int32_t> FThreadId{0};
    std::unique_ptr<platform::Exception> FSavedException;
};

// ---- the picture ----------------------------------------------------------

constexpr TColor clNone = 0x1FFFFFFF;

// Unit-wide settings, read when a picture is created or drawn.
extern TGIFDrawOptions InitialDrawOptions;
extern uint8_t InitialColorReduction;
extern int32_t InitialReductionBits;
extern uint8_t InitialDitherMode;
extern uint8_t InitialCompression;
extern int32_t InitialAnimationSpeed;
extern TThreadPriority InitialThreadPriority;
extern bool BuildBitmapsOnLoad;
extern bool OptimizeWhenStreaming;
// The clipboard format of GIF data.
extern const char* const GIFClipboardFormat;
// True on a display of 8 or fewer bits per pixel (measured on first use).
bool PaletteDisplay();

// Optimisation choices (bits of the options byte).
constexpr uint8_t ooCrop = 1 << 0;
constexpr uint8_t ooMerge = 1 << 1;
constexpr uint8_t ooCleanup = 1 << 2;
constexpr uint8_t ooColorMap = 1 << 3;
constexpr uint8_t ooReduceColors = 1 << 4;

class TGifPicture {
public:
    TGifPicture();
    virtual ~TGifPicture();
    TGifPicture(const TGifPicture&) = delete;
    TGifPicture& operator=(const TGifPicture&) = delete;

    // Reads one GIF from the stream's position; on a fault the position is
    // put back and GIFException goes on (the parts read so far stay).
    virtual void LoadFromStream(TGifStream& Stream);
    void LoadFromStream(std::istream& Stream);
    void LoadFromBytes(const std::string& Bytes);
    virtual void SaveToStream(TGifStream& Stream);
    std::string SaveToBytes();
    void Clear();

    bool Empty() const { return Images.Count() == 0; }
    int32_t Width() const { return Header.Width; }
    int32_t Height() const { return Header.Height; }
    void SetWidth(int32_t W);
    void SetHeight(int32_t H);
    int32_t Version() const;
    // The whole picture (first frame on the logical screen), cached.
    const QImage* GetBitmap();
    // The first frame as a 32-bit image (null when empty).
    QImage ToImage();
    void Draw(QPainter& Canvas, const QRect& Rect);
    TPalette GetPalette();
    void SetPalette(const TPalette& Palette);
    bool DitheringActive() const;
    int32_t Add(std::unique_ptr<TGIFSubImage> Frame);
    int32_t Add(const QImage& Source);
    void Assign(const TGifPicture* Source);
    void Optimize(uint8_t Options, int32_t ColorReduction, int32_t DitherMode = 0, int32_t ReductionBits = 8);
    // Clipboard: the GIF itself under GIFClipboardFormat, and the picture
    // as a plain image beside it. Loading takes the clipboard's data when
    // none is given.
    void LoadFromClipboardFormat(const QMimeData* Data = nullptr);
    void SaveToClipboardFormat();

    virtual void Warning(const void* Sender, int32_t Severity, const std::string& Message);
    void Progress(const void* Sender, TProgressStage Stage, int32_t Percent, bool Redraw, const std::string& Message);
    void Changed(const void* Sender);

    // Painters.
    TGIFPainter* StartPainter(TGIFPainter** Reference, QPainter* Canvas, TGIFDrawOptions Options, const QRect& R);
    void StopPainter();
    void StopPainters();
    void FreeBitmap();

    bool Drawing = false;
    bool GettingPalette = false;
    TGIFFrameList Images;
    TGIFHeader Header;
    std::optional<TPalette> Palette;
    platform::TCriticalSection PainterLock;
    std::vector<TGIFPainter*> Painters;
    TGIFDrawOptions DrawOptions;
    uint8_t ColorReduction;
    int32_t ReductionBits;
    uint8_t DitherMode;
    uint8_t Compression;
    TGIFWarning OnWarning;
    TProgressEvent OnProgress;
    TNotifyEvent OnChange;
    std::unique_ptr<QImage> Bitmap;
    TGIFPainter* Painter = nullptr;
    int32_t AnimationSpeed;
    // Priority of the threads of the painters this picture starts.
    TThreadPriority ThreadPriority;
    int32_t StillFrameIndex = -1;
    TColor BackgroundColor = clNone;
    TNotifyEvent OnStartPaint, OnPaint, OnAfterPaint, OnLoop, OnEndPaint;
    bool PaletteModified = false;

private:
    void DrawCache(QPainter& Canvas, const QRect& Rect);
    std::vector<std::unique_ptr<TGIFPainter>> FOwnedPainters;
    friend class TGIFPainter;
};

// Same entries in the same order.
bool SamePalette(const TPalette& a, const TPalette& b);

// Colour of a palette/colour-table entry for Qt.
inline QRgb ToQRgb(const TGIFColor& c) { return qRgb(c.Red, c.Green, c.Blue); }

}  // namespace imaging
