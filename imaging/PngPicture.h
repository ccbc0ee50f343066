#pragma once
// PNG pictures: the file's chunk list, the image memory the pixels are kept
// in, decoding and encoding, drawing through Qt and pixel access.
//
// The image memory mirrors a device-independent bitmap: 1, 4, 8 or 24 bits per
// pixel (24 = blue, green, red), rows padded to 32 bits, with a colour table of
// 256 entries for the packed layouts and a separate alpha buffer (one byte per
// pixel, top-down) for grey + alpha and RGB + alpha. Rows are kept top-down;
// Scanline(row) gives image row `row`.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"

class QImage;
class QPainter;
class QRect;

namespace imaging {

// Colours as 0x00BBGGRR (red in the low byte).
using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr uint8_t GetRValue(TColor c) { return uint8_t(c); }
constexpr uint8_t GetGValue(TColor c) { return uint8_t(c >> 8); }
constexpr uint8_t GetBValue(TColor c) { return uint8_t(c >> 16); }

struct TRGBQuad {
    uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};
struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
using TPalette = std::vector<TPaletteEntry>;

// ---- exceptions --------------------------------------------------------

#define MARAVEL_PNG_EXCEPTION(Name)                                            \
    class Name : public platform::Exception {                                  \
    public:                                                                    \
        explicit Name(std::string message) : platform::Exception(std::move(message)) {} \
    };
MARAVEL_PNG_EXCEPTION(EPngError)
MARAVEL_PNG_EXCEPTION(EPNGInvalidFileHeader)
MARAVEL_PNG_EXCEPTION(EPngUnexpectedEnd)
MARAVEL_PNG_EXCEPTION(EPNGIHDRNotFirst)
MARAVEL_PNG_EXCEPTION(EPNGUnknownCriticalChunk)
MARAVEL_PNG_EXCEPTION(EPNGNoImageData)
MARAVEL_PNG_EXCEPTION(EPngInvalidCRC)
MARAVEL_PNG_EXCEPTION(EPngInvalidIHDR)
MARAVEL_PNG_EXCEPTION(EPNGSizeExceeds)
MARAVEL_PNG_EXCEPTION(EPNGUnknownCompression)
MARAVEL_PNG_EXCEPTION(EPNGUnknownInterlace)
MARAVEL_PNG_EXCEPTION(EPNGInvalidPalette)
MARAVEL_PNG_EXCEPTION(EPNGMissingMultipleIDAT)
MARAVEL_PNG_EXCEPTION(EPNGZLIBError)
MARAVEL_PNG_EXCEPTION(EPNGHeaderNotPresent)
MARAVEL_PNG_EXCEPTION(EPNGOutMemory)
MARAVEL_PNG_EXCEPTION(EPNGInvalidNewSize)
#undef MARAVEL_PNG_EXCEPTION

// The fixed texts of the exceptions.
extern const char* const EPngInvalidFileHeaderText;
extern const char* const EPngUnexpectedEndText;
extern const char* const EPngIHDRNotFirstText;
extern const char* const EPngUnknownCriticalChunkText;
extern const char* const EPngNoImageDataText;
extern const char* const EPngInvalidCRCText;
extern const char* const EPngInvalidIHDRText;
extern const char* const EPngSizeExceedsText;
extern const char* const EPngUnknownCompressionText;
extern const char* const EPngUnknownInterlaceText;
extern const char* const EPngInvalidPaletteText;
extern const char* const EPngMissingMultipleIDATText;
extern const char* const EPngZLIBErrorText;
extern const char* const EPngHeaderNotPresentText;
extern const char* const EPngOutMemoryText;
extern const char* const EPngInvalidNewSizeText;
extern const char* const EPngErrorAssignText;
extern const char* const EPngErrorExistentChunkText;
extern const char* const EPngErrorInvalidImageText;
extern const char* const EPngErrorNoPaletteEntryText;

// Raises a new instance of E with the text.
template <class E>
[[noreturn]] void RaisePngError(const std::string& text) {
    throw E(text);
}

// Largest number of pixels (width x height) an image may have. A header
// asking for more is refused with EPNGSizeExceeds before anything is
// allocated, so a small hostile file cannot make the program reserve memory
// it did not pay for.
constexpr uint64_t PngMaxPixels = uint64_t(1) << 26;

// CRC-32 of the PNG standard over `len` bytes, continuing from `crc`
// (start with 0xFFFFFFFF, complement at the end).
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t len);

// Bytes of a row of `width` pixels of that colour type and bit depth.
uint32_t RowBytesFor(uint32_t width, uint8_t colorType, uint8_t bitDepth);

// A byte stream in memory, read from and written to by the chunks.
class TPngStream {
public:
    TPngStream() = default;
    explicit TPngStream(std::string data) : Data(std::move(data)) {}
    // Reads up to `count` bytes; returns how many were read.
    size_t Read(void* buffer, size_t count);
    void Write(const void* buffer, size_t count);
    size_t Remaining() const { return Position < Data.size() ? Data.size() - Position : 0; }

    std::string Data;
    size_t Position = 0;
};

class TPngPicture;

// ---- chunks ----------------------------------------------------------------

class TChunk {
public:
    explicit TChunk(TPngPicture* Owner);
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    // The name of the chunk class ("" for the plain chunk).
    virtual std::string ChunkName() const { return {}; }
    virtual void Assign(const TChunk& Source);
    virtual bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size);
    virtual bool SaveToStream(TPngStream& Stream);
    // A new chunk of the same class.
    virtual std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const;

    uint32_t DataSize() const { return uint32_t(Data.size()); }
    void ResizeData(uint32_t Size) { Data.assign(Size, 0); }

    std::string Data;
    TPngPicture* Owner;
    std::string Name;

protected:
    // Writes size, name, the bytes and their CRC.
    static void WriteChunk(TPngStream& Stream, const std::string& Name, const std::string& Bytes);
};

class TChunkIEND : public TChunk {
public:
    using TChunk::TChunk;
    std::string ChunkName() const override { return "IEND"; }
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
};

class TChunkIHDR : public TChunk {
public:
    explicit TChunkIHDR(TPngPicture* Owner);
    std::string ChunkName() const override { return "IHDR"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;

    // Reserves and clears the image memory for the header's fields.
    void AllocateImageMemory();

    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;

    // Image memory.
    uint8_t BitCount = 0;          // 1, 4, 8 or 24
    bool HasPalette = false;       // packed layout with a colour table
    std::array<TRGBQuad, 256> ColorTable{};
    uint32_t ColorTableCount = 0;  // used entries of ColorTable
    TPalette Palette;              // the image palette (at most 2^BitCount entries)
    uint32_t BytesPerRow = 0;      // row length of ImageData, padded to 32 bits
    std::vector<uint8_t> ImageData;   // Height rows of BytesPerRow, top-down
    std::vector<uint8_t> ImageAlpha;  // Width x Height for colour types 4 and 6
};

class TChunkPLTE : public TChunk {
public:
    using TChunk::TChunk;
    std::string ChunkName() const override { return "PLTE"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
    uint32_t Count = 0;
};

class TChunkgAMA : public TChunk {
public:
    explicit TChunkgAMA(TPngPicture* Owner);
    std::string ChunkName() const override { return "gAMA"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
    uint32_t Gamma() const;
    void SetGamma(uint32_t Value);
};

class TChunktRNS : public TChunk {
public:
    explicit TChunktRNS(TPngPicture* Owner);
    std::string ChunkName() const override { return "tRNS"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;

    // The colour drawn as transparent (mode 1), and building the data for one.
    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value);
    // The chunk data as saved: a grey or RGB key as the saved samples hold it.
    std::string SavedKey() const;

    bool BitTransparency = false;
    std::array<uint8_t, 256> PaletteValues{};
};

class TChunkpHYs : public TChunk {
public:
    using TChunk::TChunk;
    std::string ChunkName() const override { return "pHYs"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
    uint32_t PPUnitX = 0, PPUnitY = 0;
    uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
public:
    using TChunk::TChunk;
    std::string ChunkName() const override { return "tIME"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
    using TChunk::TChunk;
    std::string ChunkName() const override { return "tEXt"; }
    void Assign(const TChunk& Source) override;
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
    std::string Keyword, Text;
};

class TChunkzTXt : public TChunktEXt {
public:
    using TChunktEXt::TChunktEXt;
    std::string ChunkName() const override { return "zTXt"; }
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
};

class TChunkIDAT : public TChunk {
public:
    using TChunk::TChunk;
    std::string ChunkName() const override { return "IDAT"; }
    // Decodes the whole image data, across following IDAT chunks.
    bool LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) override;
    // Encodes the whole image as one or more IDAT chunks.
    bool SaveToStream(TPngStream& Stream) override;
    std::unique_ptr<TChunk> CloneEmpty(TPngPicture* NewOwner) const override;
};

// Creates the registered chunk class of that name (a plain TChunk when none
// is registered) and sets its name.
std::unique_ptr<TChunk> CreateChunkByName(TPngPicture* Owner, const std::string& Name);

// ---- the picture -------------------------------------------------------------

enum TFilter : uint8_t { pfNone = 0, pfSub = 1, pfUp = 2, pfAverage = 3, pfPaeth = 4 };
// Set of TFilter, bit i for filter type i.
using TFilters = uint8_t;
constexpr TFilters FilterBit(TFilter f) { return TFilters(1u << f); }

class TPngPicture {
public:
    TPngPicture();
    ~TPngPicture();
    TPngPicture(const TPngPicture& Source);
    TPngPicture& operator=(const TPngPicture& Source);

    // Copies another picture (nullptr clears this one).
    void Assign(const TPngPicture* Source);
    // Builds the picture from a bitmap (any QImage); 8-bit indexed and
    // 1-bit images become palette images, everything else RGB.
    void AssignFromImage(const QImage& Bitmap, bool Transparent = false, TColor TransparentColor = 0);
    // The picture as a 32-bit image with its transparency as alpha.
    QImage ToImage() const;

    void Clear();
    bool Empty() const { return Chunks.empty(); }
    int32_t Width() const;
    int32_t Height() const;
    void SetWidth(int32_t Value);
    void SetHeight(int32_t Value);
    void Resize(int32_t CX, int32_t CY);
    bool Transparent() const { return TransparencyMode() != 0; }

    // Loading raises one of the EPng... exceptions on bad data; the chunks
    // read up to the fault stay in the list.
    void LoadFromStream(TPngStream& Stream);
    void LoadFromStream(std::istream& Stream);
    void LoadFromBytes(const std::string& Bytes);
    void LoadFromFile(const std::string& FileName);
    void SaveToStream(TPngStream& Stream);
    void SaveToStream(std::ostream& Stream);
    std::string SaveToBytes();
    void SaveToFile(const std::string& FileName);

    // The clipboard, through a bitmap: saving puts the drawn picture there,
    // loading takes the clipboard's bitmap without transparency.
    void SaveToClipboardFormat() const;
    void LoadFromClipboardFormat();

    // Draws the picture scaled into the rectangle (nearest neighbour).
    void Draw(QPainter& Canvas, const QRect& Rect) const;

    TChunkIHDR* HeaderChunk() const;
    template <class T>
    T* FindChunk() const {
        for (const auto& c : Chunks)
            if (auto* p = dynamic_cast<T*>(c.get())) return p;
        return nullptr;
    }
    // Adds a chunk of that class at its place (gAMA and pHYs after IHDR,
    // tRNS after PLTE, others before IEND).
    template <class T>
    T* AddChunkOrdered() {
        return static_cast<T*>(AddChunkOrderedImpl(std::make_unique<T>(this)));
    }
    void RemoveChunk(TChunk* Chunk);

    // 0 none, 1 one transparent colour, 2 alpha.
    uint8_t TransparencyMode() const;
    TColor TransparentColor() const;
    void SetTransparentColor(TColor Value);
    void AddAlphaChannel();

    uint8_t* Scanline(int32_t Row) const;
    uint8_t* AlphaScanline(int32_t Row) const;
    TColor GetPixel(int32_t X, int32_t Y) const;
    void SetPixel(int32_t X, int32_t Y, TColor Color);
    TPalette GetPalette() const;
    void SetPalette(const TPalette& Palette);

    TFilters Filters = FilterBit(pfSub);
    uint8_t CompressionLevel = 7;
    uint8_t InterlaceMethod = 0;
    int32_t MaxIdatSize() const { return FMaxIdatSize; }
    void SetMaxIdatSize(int32_t Value) { FMaxIdatSize = Value < 65535 ? 65535 : Value; }

    std::vector<std::unique_ptr<TChunk>> Chunks;
    std::array<uint8_t, 256> GammaTable{};
    std::array<uint8_t, 256> InverseGamma{};
    void InitializeGamma();

private:
    TChunk* AddChunkOrderedImpl(std::unique_ptr<TChunk> Chunk);
    void BuildGrayPalette(TChunkIHDR& Header, uint32_t Entries);
    friend class TChunkIHDR;
    friend class TChunkIDAT;
    int32_t FMaxIdatSize = 65535;
};

}  // namespace imaging
