// PNG pictures: chunk list, loading and saving, image memory, decoding and
// encoding of the image data, pixel access and drawing.
#include "imaging/PngPicture.h"

#include <zlib.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace imaging {

// These message texts are passed to RaisePngError together with the matching error type at each
// place where loading or editing fails.
const char* const EPngInvalidFileHeaderText =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
    "header. This file may be corruped, try obtaining it again.";
const char* const EPngUnexpectedEndText =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the file.";
const char* const EPngIHDRNotFirstText =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is not the "
    "first)";
const char* const EPngUnknownCriticalChunkText =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
const char* const EPngNoImageDataText = "This \"Portable Network Graphics\" image contains no data.";
const char* const EPngInvalidCRCText =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)";
const char* const EPngInvalidIHDRText =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data (ihdr) "
    "might be corrupted";
const char* const EPngSizeExceedsText =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds the "
    "maximum size, which is 65535 pixels length.";
const char* const EPngUnknownCompressionText =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not be "
    "decoded.";
const char* const EPngUnknownInterlaceText =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
const char* const EPngInvalidPaletteText = "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const EPngMissingMultipleIDATText =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
const char* const EPngZLIBErrorText =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
const char* const EPngHeaderNotPresentText =
    "This operation is not valid because the current image contains no valid header.";
const char* const EPngOutMemoryText =
    "Some operation could not be performed because the system is out of resources. Close some windows and try "
    "again.";
const char* const EPngInvalidNewSizeText = "The new size provided for image resizing is invalid.";
const char* const EPngErrorAssignText = "The chunks must be compatible to be assigned.";
const char* const EPngErrorExistentChunkText =
    "The program tried to add a existent critical chunk to the current image which is not allowed.";
const char* const EPngErrorInvalidImageText =
    "It's not allowed to add a new chunk because the current image is invalid.";
const char* const EPngErrorNoPaletteEntryText = "There is no such palette entry.";

namespace {

// Every PNG stream starts with these eight bytes. LoadFromStream compares against them and
// SaveToStream writes them first.
const uint8_t PngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Largest chunk length the format allows.
constexpr uint32_t MaxChunkLength = 0x7FFFFFFFu;
// Largest expansion of deflated data (258 bytes for every 2 bits at best).
constexpr uint64_t MaxDeflateRatio = 1032;
// Largest text a zTXt chunk may inflate to.
constexpr size_t MaxInflatedText = size_t(1) << 24;

// The value is read big-endian, most significant byte first; for example the bytes 0, 0, 1, 2 give
// 258.
uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// Four bytes are appended, most significant first, which is the byte order of chunk lengths and
// CRCs.
void PutBE32(std::string& s, uint32_t v) {
    s.push_back(char(v >> 24));
    s.push_back(char(v >> 16));
    s.push_back(char(v >> 8));
    s.push_back(char(v));
}
// A chunk's CRC covers its four-byte name followed by its data. The value starts at all ones and
// is complemented at the end, as the format requires.
uint32_t CrcOf(const std::string& name, const void* data, size_t len) {
    uint32_t c = UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(name.data()), 4);
    return ~UpdateCrc(c, static_cast<const uint8_t*>(data), len);
}

// Bits per pixel of the image memory, or 0 for an undefined pair.
uint8_t MemoryBitCount(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
        case 0:
            switch (bitDepth) {
                case 1: return 1;
                // Two-bit samples are held in memory at 4 bits per pixel, because the memory has
                // no 2-bit layout.
                case 2: return 4;
                case 4: return 4;
                case 8: return 8;
                // Sixteen-bit grey keeps only the high byte of each sample, so memory stays at 8
                // bits per pixel.
                case 16: return 8;
            }
            return 0;
        // RGB memory is 24 bits per pixel in blue, green, red order; 16-bit samples keep their
        // high bytes.
        case 2: return (bitDepth == 8 || bitDepth == 16) ? 24 : 0;
        case 3:
            switch (bitDepth) {
                case 1: return 1;
                case 2: return 4;
                case 4: return 4;
                case 8: return 8;
            }
            return 0;
        // Grey with alpha keeps the grey byte in ImageData and the alpha byte in ImageAlpha.
        case 4: return (bitDepth == 8 || bitDepth == 16) ? 8 : 0;
        case 6: return (bitDepth == 8 || bitDepth == 16) ? 24 : 0;
    }
    return 0;
}

// The result is the number of bytes in one whole pixel, with a minimum of 1 for sub-byte depths.
// It is the distance the Sub and Paeth filters look back; for example type 6 at depth 16 gives 8,
// and type 2 at depth 8 gives 3.
uint32_t FilterOffset(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
        case 0: return bitDepth == 16 ? 2 : 1;
        case 2: return 3u * bitDepth / 8;
        case 3: return 1;
        case 4: return 2u * bitDepth / 8;
        case 6: return 4u * bitDepth / 8;
    }
    return 1;
}

// Paeth picks whichever of left, up and up-left is closest to left + up - up-left, preferring left
// and then up on ties. For example a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so c is chosen.
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
    int p = int(a) + int(b) - int(c);
    int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// These are the starting column and column step of each of the seven interlace passes, shared by
// the decoder and the encoder.
const int Adam7ColStart[7] = {0, 4, 0, 2, 0, 1, 0};
const int Adam7ColStep[7] = {8, 8, 4, 4, 2, 2, 1};
// These are the starting row and row step of each pass; a pass whose start row is at or past
// Height adds no rows.
const int Adam7RowStart[7] = {0, 0, 4, 0, 2, 0, 1};
const int Adam7RowStep[7] = {8, 8, 8, 4, 4, 2, 2};

// The text is appended to the zlib error message; codes not listed are shown as their number in
// brackets.
std::string ZlibResultText(int code) {
    switch (code) {
        case -6: return "incompatible version (-6)";
        case -5: return "buffer error (-5)";
        case -4: return "insufficient memory (-4)";
        case -3: return "data error (-3)";
        case -2: return "stream error (-2)";
        case -1: return "file error (-1)";
        case 0: return "(0)";
        case 1: return "stream end (1)";
        case 2: return "need dictionary (2)";
    }
    return "(" + std::to_string(code) + ")";
}

// A stand-in for the halftone palette of palette memory without PLTE: a
// 6 x 6 x 6 colour cube followed by a grey ramp.
TPalette HalftonePalette(uint32_t count) {
    // For 256 entries the result is the 216 cube colours followed by 40 greys of k * 6, up to 234.
    // For 16 entries it holds only the first 16 cube colours.
    TPalette pal(count);
    uint32_t i = 0;
    for (int r = 0; r < 6 && i < count; ++r)
        for (int g = 0; g < 6 && i < count; ++g)
            for (int b = 0; b < 6 && i < count; ++b, ++i) pal[i] = {uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 0};
    for (uint32_t k = 0; i < count; ++i, ++k) {
        uint8_t v = uint8_t(std::min<uint32_t>(255, k * 6));
        pal[i] = {v, v, v, 0};
    }
    return pal;
}

// This rounds a * b / c to the nearest integer; for example (1 * 255 + 7) / 15 = 17.
uint32_t MulDivRound(uint32_t a, uint32_t b, uint32_t c) { return (a * b + c / 2) / c; }

// Reads bytes of image data across IDAT chunks and inflates them.
class TIdatReader {
public:
    // crc already holds the CRC of the chunk name, and endOfData is the stream offset where the
    // current chunk's data ends. In buffers at most 65535 compressed bytes at a time.
    TIdatReader(TPngStream& stream, uint32_t crc, size_t endOfData)
        : S(stream), Crc(crc), EndOfData(endOfData), In(65535) {
        // Zeroing the z_stream leaves the allocator fields null, which makes zlib use its own
        // allocator. A failed init is raised as a zlib error.
        std::memset(&Z, 0, sizeof(Z));
        if (inflateInit(&Z) != Z_OK) RaisePngError<EPNGZLIBError>(std::string(EPngZLIBErrorText) + ZlibResultText(Z_MEM_ERROR));
    }
    // inflateEnd also runs when an error raised inside Read leaves the reader.
    ~TIdatReader() { inflateEnd(&Z); }

    // Read fills out with exactly count inflated bytes. It returns fewer only when the stream
    // itself runs out inside a chunk, and the decoder treats a return of 0 as the end of the data.
    size_t Read(uint8_t* out, size_t count) {
        Z.next_out = out;
        Z.avail_out = uInt(count);
        while (Z.avail_out > 0) {
            // When the current chunk's data is used up, its CRC is checked and the next chunk
            // header is read. Image data must therefore continue in directly following IDAT
            // chunks, and any other chunk there is reported as missing IDAT data.
            if (Z.avail_in == 0 && S.Position >= EndOfData) {
                // The next IDAT chunk; an empty one is passed over like any
                // other that has been read to its end.
                CheckCrc();
                uint8_t head[8];
                if (S.Read(head, 8) < 8) RaisePngError<EPNGMissingMultipleIDAT>(EPngMissingMultipleIDATText);
                std::string name(reinterpret_cast<char*>(head + 4), 4);
                if (name != "IDAT") RaisePngError<EPNGMissingMultipleIDAT>(EPngMissingMultipleIDATText);
                uint32_t len = ReadBE32(head);
                if (len > MaxChunkLength) RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
                // The CRC restarts with the new chunk's name.
                Crc = UpdateCrc(0xFFFFFFFFu, head + 4, 4);
                // A length past the end of the stream is not rejected here; reading stops when the
                // stream runs out, and Finish or CheckCrc then reports the early end.
                EndOfData = S.Position + len;
                continue;
            }
            if (Z.avail_in == 0) {
                // Compressed bytes are read in pieces of at most 65535 bytes, each added to the
                // running CRC as it is read.
                size_t want = std::min<size_t>(65535, EndOfData - S.Position);
                size_t got = S.Read(In.data(), want);
                Crc = UpdateCrc(Crc, In.data(), got);
                // The stream ended inside the chunk, so the caller gets the bytes produced so far.
                if (got == 0) return count - Z.avail_out;
                Z.next_in = In.data();
                Z.avail_in = uInt(got);
            }
            // After the compressed stream has ended, further input is discarded but has still been
            // counted in the CRC.
            if (StreamEnd) {
                // Data after the end of the compressed stream is ignored.
                Z.avail_in = 0;
                continue;
            }
            int r = inflate(&Z, Z_NO_FLUSH);
            // Negative results and a request for a dictionary raise a zlib error that includes the
            // code's text.
            if (r < 0 || r == Z_NEED_DICT)
                RaisePngError<EPNGZLIBError>(std::string(EPngZLIBErrorText) + ZlibResultText(r));
            if (r == Z_STREAM_END) StreamEnd = true;
        }
        return count;
    }

    // Reads what is left of the current chunk's data, then checks its CRC.
    void Finish() {
        // The rest of the current chunk is read so that the CRC covers all of its bytes. If the
        // stream ends first, the loop stops and CheckCrc reports an unexpected end.
        while (S.Position < EndOfData) {
            size_t got = S.Read(In.data(), std::min<size_t>(65535, EndOfData - S.Position));
            if (got == 0) break;
            Crc = UpdateCrc(Crc, In.data(), got);
        }
        CheckCrc();
    }

private:
    // The four stored CRC bytes follow the chunk data and are compared with the complement of the
    // running value.
    void CheckCrc() {
        uint8_t b[4];
        if (S.Read(b, 4) < 4) RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
        if (ReadBE32(b) != ~Crc) RaisePngError<EPngInvalidCRC>(EPngInvalidCRCText);
    }

    TPngStream& S;
    uint32_t Crc;
    size_t EndOfData;
    std::vector<uint8_t> In;
    z_stream Z;
    bool StreamEnd = false;
};

// Writes a packed sample of `bits` bits at column x of a memory row.
inline void PutPacked(uint8_t* row, uint32_t x, uint8_t bits, uint8_t v) {
    // The value is ORed into the row, so the row must start zeroed; bits are packed most
    // significant first. For example, with 1-bit samples column 3 goes to bit 4 of byte 0.
    switch (bits) {
        case 1: row[x >> 3] |= uint8_t((v & 1) << (7 - (x & 7))); break;
        case 4: row[x >> 1] |= uint8_t((x & 1) ? (v & 15) : (v << 4)); break;
        default: row[x] = v; break;
    }
}
// This reads the memory layout written by PutPacked, where 2-bit samples already sit in 4-bit
// cells.
inline uint8_t GetPacked(const uint8_t* row, uint32_t x, uint8_t bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
        default: return row[x];
    }
}
// This reads samples as packed in a PNG row, which unlike memory rows can be 2 bits wide; sample k
// of a 2-bit row is in byte k / 4.
inline uint8_t GetSample(const uint8_t* src, uint32_t k, uint8_t depth) {
    switch (depth) {
        case 1: return (src[k >> 3] >> (7 - (k & 7))) & 1;
        case 2: return (src[k >> 2] >> (6 - 2 * (k & 3))) & 3;
        case 4: return (k & 1) ? (src[k >> 1] & 15) : (src[k >> 1] >> 4);
        default: return src[k];
    }
}
// The value is ORed in, so the destination row must be zeroed first, as ConvertMemoryToRow does.
inline void PutSample(uint8_t* dst, uint32_t k, uint8_t depth, uint8_t v) {
    switch (depth) {
        case 1: dst[k >> 3] |= uint8_t((v & 1) << (7 - (k & 7))); break;
        case 2: dst[k >> 2] |= uint8_t((v & 3) << (6 - 2 * (k & 3))); break;
        case 4: dst[k >> 1] |= uint8_t((k & 1) ? (v & 15) : (v << 4)); break;
        default: dst[k] = v; break;
    }
}

}  // namespace

// Callers start from 0xFFFFFFFF and complement the final value (see CrcOf), so a CRC can be
// carried across several calls over split data.
uint32_t UpdateCrc(uint32_t crc, const uint8_t* data, size_t len) {
    // zlib's CRC-32 is the same polynomial; it conditions its value itself
    // (complement before and after), so the running value is passed through
    // complemented. Its folding code is several times faster than a table.
    if (len == 0) return crc;  // zlib answers 0 for a null buffer
    return ~uint32_t(crc32_z(~crc & 0xFFFFFFFFu, data, len));
}

// The result is the byte length of a PNG row without its filter byte; for example width 5, type 0,
// depth 2 gives (10 + 7) / 8 = 2. An unknown colour type gives 0.
uint32_t RowBytesFor(uint32_t width, uint8_t colorType, uint8_t bitDepth) {
    uint32_t samples = 0;
    switch (colorType) {
        case 0: case 3: samples = 1; break;
        case 2: samples = 3; break;
        case 4: samples = 2; break;
        case 6: samples = 4; break;
    }
    return uint32_t((uint64_t(width) * bitDepth * samples + 7) / 8);
}

// At most Remaining bytes are copied, and Position advances by the number actually read.
size_t TPngStream::Read(void* buffer, size_t count) {
    size_t n = std::min(count, Remaining());
    if (n) std::memcpy(buffer, Data.data() + Position, n);
    Position += n;
    return n;
}

// When Position is at the end, the bytes are appended; otherwise they overwrite existing bytes and
// grow the data when they run past its end.
void TPngStream::Write(const void* buffer, size_t count) {
    if (Position == Data.size()) {
        Data.append(static_cast<const char*>(buffer), count);
    } else {
        if (Position + count > Data.size()) Data.resize(Position + count);
        std::memcpy(Data.data() + Position, buffer, count);
    }
    Position += count;
}

// ---- chunks ------------------------------------------------------------------

TChunk::TChunk(TPngPicture* owner) : Owner(owner) {}

// Only the name and raw bytes are copied; subclasses copy their decoded fields themselves.
void TChunk::Assign(const TChunk& Source) {
    Name = Source.Name;
    Data = Source.Data;
}

// Unknown chunks clone as plain TChunk, and Assign then copies their raw bytes, so they survive a
// picture copy.
std::unique_ptr<TChunk> TChunk::CloneEmpty(TPngPicture* NewOwner) const { return std::make_unique<TChunk>(NewOwner); }

// The 4 extra bytes are the CRC that follows the data.
bool TChunk::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    // A length past the end of the stream ends the file early; nothing is
    // reserved for bytes that are not there.
    if (Size > MaxChunkLength || Stream.Remaining() < size_t(Size) + 4)
        RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
    Data.resize(Size);
    Stream.Read(Data.data(), Size);
    uint8_t b[4];
    Stream.Read(b, 4);
    // The stored CRC has been consumed whatever the outcome, so on a match the stream is at the
    // next chunk.
    if (ReadBE32(b) != CrcOf(ChunkName, Data.data(), Data.size())) RaisePngError<EPngInvalidCRC>(EPngInvalidCRCText);
    return true;
}

// The chunk is written as its data length, the first four characters of the name, the data, and
// the CRC over name and data.
void TChunk::WriteChunk(TPngStream& Stream, const std::string& Name, const std::string& Bytes) {
    std::string s;
    s.reserve(Bytes.size() + 12);
    PutBE32(s, uint32_t(Bytes.size()));
    s.append(Name, 0, 4);
    s += Bytes;
    PutBE32(s, CrcOf(Name, Bytes.data(), Bytes.size()));
    Stream.Write(s.data(), s.size());
}

// The raw bytes are saved unchanged, so unknown ancillary chunks are written back as they were
// read.
bool TChunk::SaveToStream(TPngStream& Stream) {
    WriteChunk(Stream, Name, Data);
    return true;
}

// IEND has no fields; it is cloned as its own type so that loading and saving still recognise it.
std::unique_ptr<TChunk> TChunkIEND::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkIEND>(o); }

// IHDR

TChunkIHDR::TChunkIHDR(TPngPicture* owner) : TChunk(owner) { Name = "IHDR"; }

std::unique_ptr<TChunk> TChunkIHDR::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkIHDR>(o); }

// Assigning from a chunk of another type raises an error.
void TChunkIHDR::Assign(const TChunk& Source) {
    auto* src = dynamic_cast<const TChunkIHDR*>(&Source);
    if (!src) RaisePngError<EPngError>(EPngErrorAssignText);
    TChunk::Assign(Source);
    Width = src->Width;
    Height = src->Height;
    BitDepth = src->BitDepth;
    ColorType = src->ColorType;
    CompressionMethod = src->CompressionMethod;
    FilterMethod = src->FilterMethod;
    InterlaceMethod = src->InterlaceMethod;
    BitCount = src->BitCount;
    HasPalette = src->HasPalette;
    ColorTable = src->ColorTable;
    ColorTableCount = src->ColorTableCount;
    Palette = src->Palette;
    BytesPerRow = src->BytesPerRow;
    // The image memory is copied by value, so the copy's pixels are independent of the source's.
    ImageData = src->ImageData;
    ImageAlpha = src->ImageAlpha;
}

bool TChunkIHDR::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    // The base load has already checked the length and CRC before any field is decoded.
    bool result = TChunk::LoadFromStream(Stream, ChunkName, Size);
    if (!result) return false;
    // The header needs 13 bytes. Extra bytes are allowed and ignored, although they remain in Data
    // until saving rebuilds it.
    if (Data.size() < 13) RaisePngError<EPngInvalidIHDR>(EPngInvalidIHDRText);
    const uint8_t* d = reinterpret_cast<const uint8_t*>(Data.data());
    Width = ReadBE32(d);
    Height = ReadBE32(d + 4);
    BitDepth = d[8];
    ColorType = d[9];
    CompressionMethod = d[10];
    FilterMethod = d[11];
    InterlaceMethod = d[12];
    // Each side is limited to 65535 pixels.
    if (Width >= 65536 || Height >= 65536) RaisePngError<EPNGSizeExceeds>(EPngSizeExceedsText);
    if (CompressionMethod != 0) RaisePngError<EPNGUnknownCompression>(EPngUnknownCompressionText);
    if (InterlaceMethod != 0 && InterlaceMethod != 1) RaisePngError<EPNGUnknownInterlace>(EPngUnknownInterlaceText);
    // Pairs of colour type and depth without a pixel layout, and empty images.
    if (MemoryBitCount(ColorType, BitDepth) == 0 || Width == 0 || Height == 0)
        RaisePngError<EPngInvalidIHDR>(EPngInvalidIHDRText);
    // This bounds the total pixel count, and with it the image memory reserved below.
    if (uint64_t(Width) * Height > PngMaxPixels) RaisePngError<EPNGSizeExceeds>(EPngSizeExceedsText);
    // Deflate expands at most about 1032 times: a file too short to hold the
    // image data ends here, before the image memory is reserved for it.
    const uint64_t samples = RowBytesFor(8, ColorType, BitDepth);  // bits per pixel
    // The first call gives bits per pixel because 8 pixels of b bits take b bytes. For example,
    // 1000 by 1000 at type 6 depth 8 needs 4,000,000 bytes, so at least 3875 bytes must remain in
    // the stream.
    const uint64_t need = uint64_t(Width) * Height * samples / 8;
    if (uint64_t(Stream.Remaining()) * MaxDeflateRatio + 1024 < need)
        RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
    // The owner keeps the interlace method, because the IDAT decoder and IHDR saving both read it
    // from there.
    Owner->InterlaceMethod = InterlaceMethod;
    // Memory is reserved only after every check above has passed.
    AllocateImageMemory();
    return true;
}

bool TChunkIHDR::SaveToStream(TPngStream& Stream) {
    if (BitDepth == 2) {
        // The memory holds 2-bit images at 4 bits; a grey colour key moves
        // to the 4-bit value of the same level.
        BitDepth = 4;
        if (ColorType == 0)
            if (auto* t = Owner->FindChunk<TChunktRNS>(); t && t->Data.size() >= 2) {
                t->Data[0] = 0;
                // The loader stores 2-bit grey v as 5 * v, on the same 16-level scale; for example
                // key 2 becomes 10. BitDepth stays 4 in the header after saving.
                t->Data[1] = char(5 * (uint8_t(t->Data[1]) & 3));
                std::memcpy(t->PaletteValues.data(), t->Data.data(), 2);
            }
    }
    std::string d;
    PutBE32(d, Width);
    PutBE32(d, Height);
    d.push_back(char(BitDepth));
    d.push_back(char(ColorType));
    d.push_back(char(CompressionMethod));
    d.push_back(char(FilterMethod));
    // The interlace method is written from the owner's field, not from this chunk's copy.
    d.push_back(char(Owner->InterlaceMethod));
    Data = d;
    WriteChunk(Stream, "IHDR", Data);
    return true;
}

// Everything derived from the header is rebuilt, so this must run after Width, Height, ColorType
// and BitDepth are set and after the header is in the owner's chunk list.
void TChunkIHDR::AllocateImageMemory() {
    ImageData.clear();
    ImageAlpha.clear();
    Palette.clear();
    ColorTable = {};
    ColorTableCount = 0;
    BitCount = MemoryBitCount(ColorType, BitDepth);
    // This runs again when the header is filled by code other than the loader, which did its own
    // checks.
    if (BitCount == 0 || uint64_t(Width) * Height > PngMaxPixels)
        RaisePngError<EPngInvalidIHDR>(EPngInvalidIHDRText);
    // Grey with alpha also counts as palette memory, since its grey byte indexes a 256-entry ramp.
    HasPalette = BitCount <= 8;
    // Rows are padded to a multiple of 4 bytes; for example width 5 at 24 bits is 15 bytes, stored
    // in 16.
    BytesPerRow = uint32_t(((uint64_t(BitCount) * Width + 31) / 32) * 4);
    // Alpha is one byte per pixel, with rows not padded, starting at 0 (transparent).
    if (ColorType == 4 || ColorType == 6) ImageAlpha.assign(size_t(Width) * Height, 0);
    if (HasPalette) {
        uint32_t entries = 1u << BitCount;
        // Grey types get a gamma-corrected ramp. Palette types get a provisional palette that a
        // later PLTE chunk replaces.
        if (ColorType == 0 || ColorType == 4)
            Owner->BuildGrayPalette(*this, entries);
        else
            Owner->SetPalette(HalftonePalette(entries));
    }
    // Memory starts zeroed, which the OR-based packing relies on and which leaves undecoded rows
    // black.
    ImageData.assign(size_t(BytesPerRow) * Height, 0);
}

// PLTE

std::unique_ptr<TChunk> TChunkPLTE::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkPLTE>(o); }

// Assigning from a chunk of another type raises an error.
void TChunkPLTE::Assign(const TChunk& Source) {
    auto* src = dynamic_cast<const TChunkPLTE*>(&Source);
    if (!src) RaisePngError<EPngError>(EPngErrorAssignText);
    TChunk::Assign(Source);
    Count = src->Count;
}

bool TChunkPLTE::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    // The length must be a multiple of 3 and hold at most 256 entries.
    if (Data.size() % 3 != 0 || Data.size() / 3 > 256) RaisePngError<EPNGInvalidPalette>(EPngInvalidPaletteText);
    Count = uint32_t(Data.size() / 3);
    TPalette pal(Count);
    // The palette goes through the gamma table as loaded so far, so only a gAMA chunk read before
    // PLTE affects it.
    const auto& g = Owner->GammaTable;
    for (uint32_t i = 0; i < Count; ++i) {
        pal[i].peRed = g[uint8_t(Data[3 * i])];
        pal[i].peGreen = g[uint8_t(Data[3 * i + 1])];
        pal[i].peBlue = g[uint8_t(Data[3 * i + 2])];
    }
    // SetPalette ignores pictures without palette memory, such as RGB images that carry a
    // suggested palette.
    Owner->SetPalette(pal);
    return true;
}

bool TChunkPLTE::SaveToStream(TPngStream& Stream) {
    TChunkIHDR* h = Owner->HeaderChunk();
    // A Count of 0 means the whole palette held in memory is written.
    if (Count == 0) Count = uint32_t(h->Palette.size());
    std::string d;
    // The inverse table undoes the gamma applied when loading, so the saved colours are the file's
    // colours.
    const auto& inv = Owner->InverseGamma;
    for (uint32_t i = 0; i < Count; ++i) {
        // Entries past the end of the palette are written as black.
        TPaletteEntry e = i < h->Palette.size() ? h->Palette[i] : TPaletteEntry{};
        d.push_back(char(inv[e.peRed]));
        d.push_back(char(inv[e.peGreen]));
        d.push_back(char(inv[e.peBlue]));
    }
    Data = d;
    WriteChunk(Stream, "PLTE", Data);
    return true;
}

// gAMA

TChunkgAMA::TChunkgAMA(TPngPicture* owner) : TChunk(owner) {
    Name = "gAMA";
    // A new chunk holds 4 bytes of data from the start, so Gamma returns what was set.
    SetGamma(1);
}

std::unique_ptr<TChunk> TChunkgAMA::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkgAMA>(o); }

// Data of any other length reads as 1.
uint32_t TChunkgAMA::Gamma() const {
    if (Data.size() != 4) return 1;
    return ReadBE32(reinterpret_cast<const uint8_t*>(Data.data()));
}

void TChunkgAMA::SetGamma(uint32_t Value) {
    Data.clear();
    PutBE32(Data, Value);
}

void TChunkgAMA::Assign(const TChunk& Source) {
    auto* src = dynamic_cast<const TChunkgAMA*>(&Source);
    if (!src) RaisePngError<EPngError>(EPngErrorAssignText);
    // Only the gamma value is copied; the owner's tables are not changed here.
    SetGamma(src->Gamma());
}

bool TChunkgAMA::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    // Data of a bad length is replaced by the value 1, which the loop below then uses.
    if (Data.size() != 4) SetGamma(1);
    uint32_t value = Gamma();
    // A gamma of 0 leaves both tables as they were.
    if (value != 0) {
        for (int i = 0; i < 256; ++i) {
            // The exponent is 1 / (gamma / 100000 * 2.2). For example, a value of 45455 gives
            // about 1, so the table is almost the identity; a value of 100000 maps 128 to about
            // 186.
            double g = i == 0 ? 0.0 : std::pow(i / 255.0, 1.0 / (value / 100000.0 * 2.2));
            long v = std::lrint(g * 255.0);  // ties to even
            uint8_t b = uint8_t(std::clamp<long>(v, 0, 255));
            Owner->GammaTable[i] = b;
            // When several inputs round to the same output, the largest of them wins. Outputs no
            // input reaches keep their earlier inverse values.
            Owner->InverseGamma[b] = uint8_t(i);
        }
    }
    return true;
}

// tRNS

TChunktRNS::TChunktRNS(TPngPicture* owner) : TChunk(owner) {
    Name = "tRNS";
    // All entries start fully opaque, so a short tRNS leaves the remaining palette entries opaque.
    PaletteValues.fill(255);
}

std::unique_ptr<TChunk> TChunktRNS::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunktRNS>(o); }

// The decoded fields are copied only from another tRNS; the raw bytes are copied from any chunk.
void TChunktRNS::Assign(const TChunk& Source) {
    if (auto* src = dynamic_cast<const TChunktRNS*>(&Source)) {
        PaletteValues = src->PaletteValues;
        BitTransparency = src->BitTransparency;
    }
    TChunk::Assign(Source);
}

bool TChunktRNS::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    // The data may hold at most 256 bytes.
    if (Data.size() > 256) RaisePngError<EPNGInvalidPalette>(EPngInvalidPaletteText);
    PaletteValues.fill(255);
    // For grey and RGB keys this array simply holds the raw key bytes. Entries past the data stay
    // at 255.
    std::memcpy(PaletteValues.data(), Data.data(), Data.size());
    // This relies on IHDR being the first chunk, which LoadFromStream enforces.
    uint8_t type = Owner->HeaderChunk()->ColorType;
    if (type == 0 || type == 2) {
        BitTransparency = true;
    } else if (type == 3) {
        // A colour key needs exactly one entry, and that one fully
        // transparent; any other alpha is drawn by blending.
        int below = 0, clear = 0;
        for (char c : Data) {
            below += uint8_t(c) < 255;
            clear += uint8_t(c) == 0;
        }
        // For example, the entries {255, 0, 255} give a key colour, while {0, 128} count two
        // entries below 255 and are drawn with blending.
        BitTransparency = below == 1 && clear == 1;
    } else {
        // A tRNS on a type that already has an alpha channel never acts as a key.
        BitTransparency = false;
    }
    return true;
}

bool TChunktRNS::SaveToStream(TPngStream& Stream) {
    // Edits made to PaletteValues are copied back into Data, but only up to the current data
    // length.
    if (Data.size() <= 256) std::memcpy(Data.data(), PaletteValues.data(), Data.size());
    // Grey and RGB keys are rewritten by SavedKey; palette alphas pass through unchanged.
    WriteChunk(Stream, "tRNS", SavedKey());
    return true;
}

std::string TChunktRNS::SavedKey() const {
    // The image memory keeps a colour key's pixels as the high bytes of
    // 16-bit samples and colours through the gamma table, and saving writes
    // them back as (inverse gamma of) that byte followed by 0; the key is
    // written the same way, so it still matches its pixels.
    const TChunkIHDR* h = Owner->HeaderChunk();
    std::string key = Data;
    const size_t samples = h->ColorType == 0 ? 1 : h->ColorType == 2 ? 3 : 0;
    // Palette keys, keys of an unexpected length and other types are returned as they are.
    if (samples == 0 || key.size() != 2 * samples) return key;
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t hi = uint8_t(key[2 * i]), lo = uint8_t(key[2 * i + 1]);
        // For example, an 8-bit RGB key sample with bytes 0 and 200 takes 200. It passes through
        // the gamma table and back, exactly as its pixels do when they are saved.
        uint8_t v = h->BitDepth == 16 ? hi : lo;
        if (h->ColorType == 2) v = Owner->InverseGamma[Owner->GammaTable[v]];
        if (h->BitDepth == 16) {
            key[2 * i] = char(v);
            key[2 * i + 1] = 0;
        } else if (h->BitDepth == 8) {
            key[2 * i + 1] = char(v);
        }
    }
    return key;
}

TColor TChunktRNS::TransparentColor() const {
    TChunkIHDR* h = Owner->HeaderChunk();
    const uint8_t* d = reinterpret_cast<const uint8_t*>(Data.data());
    switch (h->ColorType) {
        case 0:
            if (Data.size() >= 2) {
                // The sample as the image memory holds it: the high byte of a
                // 16-bit value, and 2-bit values at their place on the
                // 16-entry ramp.
                uint8_t v = h->BitDepth == 16 ? d[0] : d[1];
                if (h->BitDepth == 2) v = uint8_t(5 * (v & 3));
                // The grey goes through the colour table, so it carries the gamma correction of
                // the pixels it must match; for example 2-bit value 3 reads entry 15.
                uint8_t grey = h->ColorTable[v].rgbRed;
                return RGBColor(grey, grey, grey);
            }
            return 0;
        case 2:
            if (Data.size() >= 6) {
                const auto& g = Owner->GammaTable;
                int o = h->BitDepth == 16 ? 0 : 1;
                // The offset picks the low byte of each 8-bit sample or the high byte of each
                // 16-bit one, and the gamma table matches the colours held in memory.
                return RGBColor(g[d[o]], g[d[2 + o]], g[d[4 + o]]);
            }
            return 0;
        case 3:
            // The first fully transparent entry is the key colour. It is 0 when no entry is fully
            // transparent or the index is past the palette.
            for (size_t i = 0; i < Data.size(); ++i)
                if (PaletteValues[i] == 0)
                    return i < h->Palette.size()
                               ? RGBColor(h->Palette[i].peRed, h->Palette[i].peGreen, h->Palette[i].peBlue)
                               : 0;
            return 0;
    }
    return 0;
}

void TChunktRNS::SetTransparentColor(TColor Value) {
    TChunkIHDR* h = Owner->HeaderChunk();
    // Setting a colour always makes the chunk a key colour.
    BitTransparency = true;
    switch (h->ColorType) {
        case 0:
        case 2: {
            // Sample values: a 16-bit sample carries the byte in its high half.
            const bool wide = h->BitDepth == 16;
            // For example, an 8-bit red of 200 is written as bytes 0, 200; at depth 16 it is
            // written as 200, 0.
            auto sample = [&](uint8_t v) { return wide ? std::string{char(v), char(0)} : std::string{char(0), char(v)}; };
            Data = sample(GetRValue(Value));
            if (h->ColorType == 2) Data += sample(GetGValue(Value)) + sample(GetBValue(Value));
            break;
        }
        case 3: {
            size_t idx = 0;
            // The colour table is searched for an exact match. When there is none, the index ends
            // at ColorTableCount.
            for (; idx < h->ColorTableCount; ++idx) {
                const TRGBQuad& q = h->ColorTable[idx];
                if (RGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue) == (Value & 0xFFFFFF)) break;
            }
            // The index is held at 255 so that it fits the 256-entry array.
            idx = std::min<size_t>(idx, 255);
            PaletteValues.fill(255);
            PaletteValues[idx] = 0;
            // The data runs up to the key entry, with every entry before it opaque; for example
            // index 2 gives 255, 255, 0.
            Data.assign(idx + 1, char(255));
            Data[idx] = 0;
            return;
        }
        default:
            return;
    }
    // The alpha array mirrors the key bytes so that Data and PaletteValues agree.
    PaletteValues.fill(255);
    std::memcpy(PaletteValues.data(), Data.data(), Data.size());
}

// pHYs, tIME, tEXt, zTXt

std::unique_ptr<TChunk> TChunkpHYs::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkpHYs>(o); }
// The raw bytes are always copied; the fields are copied only from another pHYs.
void TChunkpHYs::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (auto* s = dynamic_cast<const TChunkpHYs*>(&Source)) {
        PPUnitX = s->PPUnitX;
        PPUnitY = s->PPUnitY;
        UnitType = s->UnitType;
    }
}
bool TChunkpHYs::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    // Only 9-byte data is decoded; other lengths leave the fields as they were, and saving
    // rebuilds Data from them.
    if (Data.size() == 9) {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(Data.data());
        PPUnitX = ReadBE32(d);
        PPUnitY = ReadBE32(d + 4);
        UnitType = d[8];
    }
    return true;
}
bool TChunkpHYs::SaveToStream(TPngStream& Stream) {
    Data.clear();
    PutBE32(Data, PPUnitX);
    PutBE32(Data, PPUnitY);
    Data.push_back(char(UnitType));
    WriteChunk(Stream, "pHYs", Data);
    return true;
}

std::unique_ptr<TChunk> TChunktIME::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunktIME>(o); }
void TChunktIME::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (auto* s = dynamic_cast<const TChunktIME*>(&Source)) {
        Year = s->Year;
        Month = s->Month;
        Day = s->Day;
        Hour = s->Hour;
        Minute = s->Minute;
        Second = s->Second;
    }
}
bool TChunktIME::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    // Only 7-byte data is decoded, with the year as a big-endian 16-bit value.
    if (Data.size() == 7) {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(Data.data());
        Year = uint16_t((d[0] << 8) | d[1]);
        Month = d[2];
        Day = d[3];
        Hour = d[4];
        Minute = d[5];
        Second = d[6];
    }
    return true;
}
bool TChunktIME::SaveToStream(TPngStream& Stream) {
    // Data is rebuilt from the fields, so changes to the fields are what gets saved.
    Data = std::string{char(Year >> 8), char(Year), char(Month), char(Day), char(Hour), char(Minute), char(Second)};
    WriteChunk(Stream, "tIME", Data);
    return true;
}

std::unique_ptr<TChunk> TChunktEXt::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunktEXt>(o); }
void TChunktEXt::Assign(const TChunk& Source) {
    TChunk::Assign(Source);
    if (auto* s = dynamic_cast<const TChunktEXt*>(&Source)) {
        Keyword = s->Keyword;
        Text = s->Text;
    }
}
bool TChunktEXt::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    if (Data.size() >= 3) {
        // The keyword ends at the first NUL, and the text is everything after it.
        size_t z = Data.find('\0');
        Keyword = Data.substr(0, z);
        // Data with no NUL becomes the keyword in full, with empty text.
        Text = z == std::string::npos ? std::string() : Data.substr(z + 1);
    }
    return true;
}
bool TChunktEXt::SaveToStream(TPngStream& Stream) {
    // Data is rebuilt from Keyword and Text when saving.
    Data = Keyword;
    Data.push_back('\0');
    Data += Text;
    WriteChunk(Stream, "tEXt", Data);
    return true;
}

std::unique_ptr<TChunk> TChunkzTXt::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkzTXt>(o); }
bool TChunkzTXt::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    if (!TChunk::LoadFromStream(Stream, ChunkName, Size)) return false;
    // Data shorter than 4 bytes leaves Keyword and Text as they were.
    if (Data.size() < 4) return true;
    size_t z = Data.find('\0');
    Keyword = Data.substr(0, z);
    Text.clear();
    // A compression method byte other than 0 after the NUL, or no such byte at all, leaves the
    // text empty.
    if (z == std::string::npos || z + 1 >= Data.size() || Data[z + 1] != 0) return true;
    // Value-initialising the z_stream gives zlib null allocator fields, so it uses its own
    // allocator.
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return true;
    s.next_in = reinterpret_cast<Bytef*>(Data.data() + z + 2);
    s.avail_in = uInt(Data.size() - z - 2);
    std::string out;
    char buf[16384];
    int r;
    do {
        s.next_out = reinterpret_cast<Bytef*>(buf);
        s.avail_out = sizeof(buf);
        r = inflate(&s, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END) break;
        out.append(buf, sizeof(buf) - s.avail_out);
        // Inflated text larger than the limit stops the loop, and the text is dropped.
        if (out.size() > MaxInflatedText) r = Z_MEM_ERROR;
    } while (r == Z_OK && (s.avail_in > 0 || s.avail_out == 0));
    inflateEnd(&s);
    // Only a stream that decoded completely sets the text; anything else still loads the chunk
    // with empty text.
    if (r == Z_STREAM_END) Text = out;
    return true;
}
bool TChunkzTXt::SaveToStream(TPngStream& Stream) {
    // Empty text is saved as a single space.
    if (Text.empty()) Text = " ";
    uLongf cap = compressBound(uLong(Text.size()));
    std::string packed(cap, '\0');
    // When compression fails, false is returned and the chunk is not written to the stream.
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &cap, reinterpret_cast<const Bytef*>(Text.data()),
                  uLong(Text.size()), Owner->CompressionLevel) != Z_OK)
        return false;
    packed.resize(cap);
    Data = Keyword;
    Data.push_back('\0');
    Data.push_back('\0');
    Data += packed;
    WriteChunk(Stream, "zTXt", Data);
    return true;
}

// ---- IDAT: decoding ------------------------------------------------------------

namespace {

// Converts one unfiltered PNG row (pass width `n`) into memory row y, at
// columns colStart + k * colStep.
void ConvertRowToMemory(TPngPicture& png, TChunkIHDR& h, const uint8_t* src, uint32_t y, uint32_t colStart,
                        uint32_t colStep, uint32_t n, bool plainGamma) {
    // The target row is in memory layout, padded to BytesPerRow.
    uint8_t* row = h.ImageData.data() + size_t(y) * h.BytesPerRow;
    // alpha is null for types without alpha memory; only types 4 and 6 write through it.
    uint8_t* alpha = h.ImageAlpha.empty() ? nullptr : h.ImageAlpha.data() + size_t(y) * h.Width;
    const auto& g = png.GammaTable;
    const uint8_t depth = h.BitDepth;
    switch (h.ColorType) {
        case 0:
        case 3:
            // Sixteen-bit grey or palette samples keep only their high byte.
            if (depth == 16) {
                for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) row[x] = src[2 * k];
            } else if (colStep == 1 && depth != 2) {
                std::memcpy(row, src, RowBytesFor(n, h.ColorType, depth));
            } else {
                // Two-bit grey is scaled by 5, for example 3 becomes 15, so it lands on the same
                // level of the 16-entry grey ramp. Two-bit palette indexes are stored unchanged.
                const bool grey2 = depth == 2 && h.ColorType == 0;
                for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) {
                    uint8_t v = GetSample(src, k, depth);
                    if (grey2) v = uint8_t(5 * v);
                    PutPacked(row, x, h.BitCount, v);
                }
            }
            break;
        case 2: {
            const uint32_t step = depth == 16 ? 2 : 1;
            // Without gamma, 8-bit whole rows only need reordering from RGB to the memory's BGR.
            if (plainGamma && step == 1 && colStep == 1) {
                uint8_t* d = row;
                for (uint32_t k = 0; k < n; ++k, src += 3, d += 3) {
                    d[0] = src[2];
                    d[1] = src[1];
                    d[2] = src[0];
                }
                break;
            }
            for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) {
                const uint8_t* p = src + 3 * step * k;
                uint8_t* d = row + 3 * x;
                // Each sample is the high byte of a 16-bit value, or the byte itself at depth 8,
                // passed through the gamma table.
                d[0] = g[p[2 * step]];
                d[1] = g[p[step]];
                d[2] = g[p[0]];
            }
            break;
        }
        case 4: {
            const uint32_t step = depth == 16 ? 2 : 1;
            for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) {
                // Grey and alpha are stored raw; the grey byte is later used as an index into the
                // gamma-corrected ramp.
                row[x] = src[2 * step * k];
                alpha[x] = src[2 * step * k + step];
            }
            break;
        }
        case 6: {
            const uint32_t step = depth == 16 ? 2 : 1;
            if (plainGamma && step == 1 && colStep == 1) {
                // The common case: 8-bit samples, no gamma, whole rows.
                uint8_t* d = row;
                uint8_t* a = alpha;
                for (uint32_t k = 0; k < n; ++k, src += 4, d += 3) {
                    d[0] = src[2];
                    d[1] = src[1];
                    d[2] = src[0];
                    a[k] = src[3];
                }
                break;
            }
            for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) {
                const uint8_t* p = src + 4 * step * k;
                uint8_t* d = row + 3 * x;
                d[0] = g[p[2 * step]];
                d[1] = g[p[step]];
                d[2] = g[p[0]];
                // Alpha is never gamma-corrected.
                alpha[x] = p[3 * step];
            }
            break;
        }
    }
}

// len is the number of data bytes and bpp the whole-pixel byte distance from FilterOffset; both
// rows begin with their filter byte.
void UnfilterRow(uint8_t* row, const uint8_t* prior, uint32_t len, uint32_t bpp) {
    // row[0] and prior[0] hold the filter byte; data from index 1.
    uint8_t* r = row + 1;
    const uint8_t* p = prior + 1;
    // Filter types are 1 Sub, 2 Up, 3 Average and 4 Paeth. Type 0 and unknown types leave the row
    // as it is, without an error.
    switch (row[0]) {
        case 1:
            // In Sub the first bpp bytes have no left neighbour and stay unchanged.
            for (uint32_t i = bpp; i < len; ++i) r[i] = uint8_t(r[i] + r[i - bpp]);
            break;
        case 2:
            for (uint32_t i = 0; i < len; ++i) r[i] = uint8_t(r[i] + p[i]);
            break;
        case 3:
            for (uint32_t i = 0; i < len; ++i) {
                unsigned left = i >= bpp ? r[i - bpp] : 0;
                // For example, with left 10 and up 20 the byte gains 15; the sum is taken as
                // unsigned, so it cannot overflow a byte.
                r[i] = uint8_t(r[i] + ((left + p[i]) >> 1));
            }
            break;
        case 4:
            for (uint32_t i = 0; i < len; ++i) {
                uint8_t a = i >= bpp ? r[i - bpp] : 0;
                uint8_t c = i >= bpp ? p[i - bpp] : 0;
                r[i] = uint8_t(r[i] + PaethPredictor(a, p[i], c));
            }
            break;
        default:
            break;
    }
}

}  // namespace

bool TChunkIDAT::LoadFromStream(TPngStream& Stream, const std::string& ChunkName, uint32_t Size) {
    TChunkIHDR* h = Owner->HeaderChunk();
    // The grey ramp is rebuilt here because a gAMA chunk may have been read after IHDR had built
    // it.
    if (h->ColorType == 0 || h->ColorType == 4) Owner->BuildGrayPalette(*h, 1u << h->BitCount);
    if (Size > MaxChunkLength) RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
    // The CRC is seeded with the chunk name, which the reader's CheckCrc expects.
    uint32_t crc = UpdateCrc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(ChunkName.data()), 4);
    TIdatReader reader(Stream, crc, Stream.Position + Size);
    const uint32_t bpp = FilterOffset(h->ColorType, h->BitDepth);
    const uint32_t fullRow = RowBytesFor(h->Width, h->ColorType, h->BitDepth);
    // Each buffer has one extra byte for the filter type. The two buffers alternate, so prev
    // always holds the previous unfiltered row, and zeros before the first row.
    std::vector<uint8_t> bufA(fullRow + 1), bufB(fullRow + 1);
    uint8_t* cur = bufA.data();
    uint8_t* prev = bufB.data();
    bool plainGamma = true;
    // An identity gamma table allows the fast 8-bit paths in ConvertRowToMemory.
    for (int i = 0; i < 256; ++i) plainGamma = plainGamma && Owner->GammaTable[i] == i;
    if (Owner->InterlaceMethod == 0) {
        for (uint32_t y = 0; y < h->Height; ++y) {
            // When the data runs out, decoding stops and the remaining rows keep their zeroed
            // memory.
            if (reader.Read(cur, fullRow + 1) == 0) break;
            UnfilterRow(cur, prev, fullRow, bpp);
            ConvertRowToMemory(*Owner, *h, cur + 1, y, 0, 1, h->Width, plainGamma);
            std::swap(cur, prev);
        }
    } else {
        bool ended = false;
        for (int pass = 0; pass < 7 && !ended; ++pass) {
            const uint32_t cs = Adam7ColStart[pass], st = Adam7ColStep[pass];
            // Passes whose first column lies past the width contain no pixels; for example, with
            // width 4 the pass starting at column 4 is skipped.
            if (h->Width <= cs) continue;
            // For example, width 10 in the pass with start 0 and step 8 has (10 + 7) / 8 = 2
            // pixels, at columns 0 and 8.
            const uint32_t pw = (h->Width - cs + st - 1) / st;
            const uint32_t len = RowBytesFor(pw, h->ColorType, h->BitDepth);
            if (len == 0) continue;
            // Each pass begins with a zero prior row, as interlaced filtering requires.
            std::memset(prev, 0, fullRow + 1);
            for (uint32_t y = Adam7RowStart[pass]; y < h->Height; y += Adam7RowStep[pass]) {
                if (reader.Read(cur, len + 1) == 0) {
                    ended = true;
                    break;
                }
                UnfilterRow(cur, prev, len, bpp);
                ConvertRowToMemory(*Owner, *h, cur + 1, y, cs, st, pw, plainGamma);
                std::swap(cur, prev);
            }
        }
    }
    // The rest of the last chunk used is read and its CRC checked; LoadFromStream skips any IDAT
    // chunks that follow it.
    reader.Finish();
    return true;
}

// ---- IDAT: encoding -----------------------------------------------------------

namespace {

class TIdatWriter {
public:
    // The output buffer is MaxIdatSize bytes, and each time it fills it becomes one IDAT chunk.
    // The value-initialised z_stream lets zlib use its own allocator.
    TIdatWriter(TPngStream& s, int level, int32_t chunkSize) : S(s), Out(size_t(chunkSize)) {
        if (deflateInit(&Z, level) != Z_OK)
            RaisePngError<EPNGZLIBError>(std::string(EPngZLIBErrorText) + ZlibResultText(Z_STREAM_ERROR));
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
    }
    ~TIdatWriter() { deflateEnd(&Z); }
    // deflate is called until all input is taken, and each full output buffer is written as its
    // own chunk.
    void Feed(const uint8_t* data, size_t len) {
        Z.next_in = const_cast<uint8_t*>(data);
        Z.avail_in = uInt(len);
        while (Z.avail_in > 0) {
            deflate(&Z, Z_NO_FLUSH);
            if (Z.avail_out == 0) Flush(Out.size());
        }
    }
    // Z_FINISH is repeated until the stream ends, emptying the output buffer whenever it fills.
    void Finish() {
        for (;;) {
            int r = deflate(&Z, Z_FINISH);
            if (r == Z_STREAM_END) break;
            // Z_BUF_ERROR is allowed here because it can mean only that the output was full and
            // has been flushed.
            if (r != Z_OK && r != Z_BUF_ERROR)
                RaisePngError<EPNGZLIBError>(std::string(EPngZLIBErrorText) + ZlibResultText(r));
            if (Z.avail_out == 0) Flush(Out.size());
        }
        size_t used = Out.size() - Z.avail_out;
        // The last, partly filled buffer becomes the final IDAT chunk.
        if (used > 0) Flush(used);
    }

private:
    // Only the first n bytes of the buffer are written, and the output pointer is then reset for
    // the next chunk.
    void Flush(size_t n) {
        std::string bytes(reinterpret_cast<char*>(Out.data()), n);
        std::string s;
        PutBE32(s, uint32_t(n));
        s += "IDAT";
        s += bytes;
        PutBE32(s, CrcOf("IDAT", bytes.data(), bytes.size()));
        S.Write(s.data(), s.size());
        Z.next_out = Out.data();
        Z.avail_out = uInt(Out.size());
    }
    TPngStream& S;
    std::vector<uint8_t> Out;
    z_stream Z{};
};

// Converts memory row y (pass columns) into PNG samples.
void ConvertMemoryToRow(const TPngPicture& png, const TChunkIHDR& h, uint8_t* dst, uint32_t y, uint32_t colStart,
                        uint32_t colStep, uint32_t n, uint32_t len) {
    const uint8_t* row = h.ImageData.data() + size_t(y) * h.BytesPerRow;
    const uint8_t* alpha = h.ImageAlpha.empty() ? nullptr : h.ImageAlpha.data() + size_t(y) * h.Width;
    const auto& inv = png.InverseGamma;
    const uint8_t depth = h.BitDepth;
    // Zeroing lets PutSample OR samples in, and leaves the low byte of every 16-bit sample at 0.
    std::memset(dst, 0, len);
    switch (h.ColorType) {
        case 0:
        case 3:
            if (depth == 16) {
                // A 16-bit sample is written as its memory byte followed by 0; for example 200
                // becomes 200, 0.
                for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) dst[2 * k] = row[x];
            } else if (colStep == 1) {
                // IHDR is saved before IDAT and by then has turned depth 2 into 4, so 4-bit memory
                // rows are written unchanged.
                std::memcpy(dst, row, len);
            } else {
                for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep)
                    PutSample(dst, k, depth, GetPacked(row, x, h.BitCount));
            }
            break;
        case 2:
        case 6: {
            const uint32_t step = depth == 16 ? 2 : 1;
            const uint32_t ch = h.ColorType == 6 ? 4 : 3;
            for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) {
                const uint8_t* s = row + 3 * x;
                uint8_t* d = dst + ch * step * k;
                // Inverse gamma turns the memory colours back into file values, and the order
                // changes from BGR to RGB.
                d[0] = inv[s[2]];
                d[step] = inv[s[1]];
                d[2 * step] = inv[s[0]];
                // Alpha is written raw, matching how the loader stored it.
                if (ch == 4) d[3 * step] = alpha[x];
            }
            break;
        }
        case 4: {
            const uint32_t step = depth == 16 ? 2 : 1;
            for (uint32_t k = 0, x = colStart; k < n; ++k, x += colStep) {
                dst[2 * step * k] = row[x];
                dst[2 * step * k + step] = alpha[x];
            }
            break;
        }
    }
}

// Filters `raw` against `prior` with each enabled filter and returns the
// chosen type; the chosen filtered row is left in `out`.
class TRowFilter {
public:
    // There is one buffer for each filter type 1..4, sized for the longest row; slot 0 is unused
    // because type 0 is the raw row itself.
    TRowFilter(TFilters filters, uint32_t maxLen, uint32_t bpp) : F(filters), Bpp(bpp) {
        for (auto& b : Buf) b.assign(maxLen, 0);
    }
    // prior holds the previous raw row. Every enabled type 1..4 is computed from raw against it,
    // and out is set to the chosen filtered bytes.
    uint8_t Choose(const uint8_t* raw, uint8_t* prior, uint32_t len, const uint8_t*& out) {
        for (int t = 1; t <= 4; ++t) {
            if (!(F & (1u << t))) continue;
            uint8_t* d = Buf[t].data();
            for (uint32_t i = 0; i < len; ++i) {
                uint8_t a = i >= Bpp ? raw[i - Bpp] : 0;
                uint8_t b = prior[i];
                uint8_t c = i >= Bpp ? prior[i - Bpp] : 0;
                switch (t) {
                    case 1: d[i] = uint8_t(raw[i] - a); break;
                    case 2: d[i] = uint8_t(raw[i] - b); break;
                    case 3: d[i] = uint8_t(raw[i] - ((unsigned(a) + b) >> 1)); break;
                    case 4: d[i] = uint8_t(raw[i] - PaethPredictor(a, b, c)); break;
                }
            }
        }
        // The raw row is copied into prior so that the next row is filtered against unfiltered
        // data. out points to it in case type 0 is chosen.
        std::memcpy(prior, raw, len);
        out = prior;
        // With no filters set, or only None, the row goes out unfiltered.
        if (F == 0 || F == FilterBit(pfNone)) return 0;
        // A single set bit means that type is used directly without scoring; for example 16 & 15
        // is 0.
        const bool single = (F & (F - 1)) == 0;
        int best = -1;
        uint32_t bestScore = 0;
        for (int t = 0; t <= 4; ++t) {
            if (!(F & (1u << t))) continue;
            const uint8_t* d = t == 0 ? prior : Buf[t].data();
            if (single) {
                best = t;
                break;
            }
            uint32_t score = 0;
            // The score counts bytes equal to one of the two bytes before them. The highest score
            // wins, and on a tie the earlier type is kept.
            for (uint32_t i = 2; i < len; ++i) score += (d[i] == d[i - 1] || d[i] == d[i - 2]);
            if (score > bestScore) {
                bestScore = score;
                best = t;
            }
        }
        // When no enabled type scores above 0, or type 0 wins, the row goes out unfiltered.
        if (best <= 0) return 0;
        out = Buf[best].data();
        return uint8_t(best);
    }

private:
    TFilters F;
    uint32_t Bpp;
    std::vector<uint8_t> Buf[5];
};

}  // namespace

bool TChunkIDAT::SaveToStream(TPngStream& Stream) {
    TChunkIHDR* h = Owner->HeaderChunk();
    const uint32_t bpp = FilterOffset(h->ColorType, h->BitDepth);
    const uint32_t fullRow = RowBytesFor(h->Width, h->ColorType, h->BitDepth);
    std::vector<uint8_t> raw(fullRow), prior(fullRow);
    TRowFilter filter(Owner->Filters, fullRow, bpp);
    // MaxIdatSize sets the data length of each IDAT chunk written.
    TIdatWriter w(Stream, Owner->CompressionLevel, Owner->MaxIdatSize());
    auto emitRow = [&](uint32_t y, uint32_t cs, uint32_t st, uint32_t n, uint32_t len) {
        ConvertMemoryToRow(*Owner, *h, raw.data(), y, cs, st, n, len);
        const uint8_t* out = nullptr;
        uint8_t type = filter.Choose(raw.data(), prior.data(), len, out);
        // The filter byte is fed to the compressor before the row, as each filtered row requires.
        w.Feed(&type, 1);
        w.Feed(out, len);
    };
    if (Owner->InterlaceMethod == 0) {
        for (uint32_t y = 0; y < h->Height; ++y) emitRow(y, 0, 1, h->Width, fullRow);
    } else {
        for (int pass = 0; pass < 7; ++pass) {
            const uint32_t cs = Adam7ColStart[pass], st = Adam7ColStep[pass];
            if (h->Width <= cs) continue;
            const uint32_t pw = (h->Width - cs + st - 1) / st;
            const uint32_t len = RowBytesFor(pw, h->ColorType, h->BitDepth);
            // The prior row is reset to zero for each pass, matching the decoder.
            std::fill(prior.begin(), prior.end(), 0);
            if (len == 0) continue;
            for (uint32_t y = Adam7RowStart[pass]; y < h->Height; y += Adam7RowStep[pass]) emitRow(y, cs, st, pw, len);
        }
    }
    w.Finish();
    return true;
}

std::unique_ptr<TChunk> TChunkIDAT::CloneEmpty(TPngPicture* o) const { return std::make_unique<TChunkIDAT>(o); }

// ---- registry ------------------------------------------------------------------

std::unique_ptr<TChunk> CreateChunkByName(TPngPicture* Owner, const std::string& Name) {
    using TFactory = std::unique_ptr<TChunk> (*)(TPngPicture*);
    // Each entry pairs a chunk name with a factory that creates its typed chunk.
    struct TEntry {
        const char* Name;
        TFactory Make;
    };
    // In registration order.
    static const TEntry registry[] = {
        {"IEND", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkIEND>(o); }},
        {"IHDR", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkIHDR>(o); }},
        {"IDAT", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkIDAT>(o); }},
        {"PLTE", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkPLTE>(o); }},
        {"gAMA", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkgAMA>(o); }},
        {"tRNS", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunktRNS>(o); }},
        {"pHYs", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkpHYs>(o); }},
        {"tIME", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunktIME>(o); }},
        {"tEXt", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunktEXt>(o); }},
        {"zTXt", [](TPngPicture* o) -> std::unique_ptr<TChunk> { return std::make_unique<TChunkzTXt>(o); }},
    };
    std::unique_ptr<TChunk> c;
    for (const auto& e : registry)
        if (Name == e.Name) {
            c = e.Make(Owner);
            break;
        }
    // Unknown names become a plain TChunk, which keeps its raw bytes for saving.
    if (!c) c = std::make_unique<TChunk>(Owner);
    // The name is set here even for unknown chunks, so that saving writes it back.
    c->Name = Name;
    return c;
}

// ---- the picture ---------------------------------------------------------------

TPngPicture::TPngPicture() { InitializeGamma(); }
TPngPicture::~TPngPicture() = default;
// Both tables are initialised before Assign, which then replaces them with the source's tables.
TPngPicture::TPngPicture(const TPngPicture& Source) {
    InitializeGamma();
    Assign(&Source);
}
TPngPicture& TPngPicture::operator=(const TPngPicture& Source) {
    if (this != &Source) Assign(&Source);
    return *this;
}

void TPngPicture::InitializeGamma() {
    for (int i = 0; i < 256; ++i) GammaTable[i] = InverseGamma[i] = uint8_t(i);
}

// Only the chunks and gamma tables are reset; Filters, CompressionLevel, InterlaceMethod and the
// IDAT size are kept.
void TPngPicture::Clear() {
    Chunks.clear();
    InitializeGamma();
}

// A null source clears the picture, and assigning a picture to itself does nothing.
void TPngPicture::Assign(const TPngPicture* Source) {
    if (!Source) {
        Clear();
        return;
    }
    if (Source == this) return;
    Clear();
    InterlaceMethod = Source->InterlaceMethod;
    FMaxIdatSize = Source->FMaxIdatSize;
    CompressionLevel = Source->CompressionLevel;
    Filters = Source->Filters;
    // The image memory holds gamma-corrected colours; the copy keeps the
    // tables that turn them back when saving.
    GammaTable = Source->GammaTable;
    InverseGamma = Source->InverseGamma;
    for (const auto& c : Source->Chunks) {
        // Each chunk is cloned with this picture as owner and added to the list before Assign
        // runs, so a chunk that reads its owner's header finds the new one.
        auto n = c->CloneEmpty(this);
        n->Name = c->Name;
        Chunks.push_back(std::move(n));
        Chunks.back()->Assign(*c);
    }
}

// This raises an error when the first chunk is not an IHDR. Width, Height and GetPalette return
// empty values instead.
TChunkIHDR* TPngPicture::HeaderChunk() const {
    if (!Chunks.empty())
        if (auto* h = dynamic_cast<TChunkIHDR*>(Chunks.front().get())) return h;
    RaisePngError<EPNGHeaderNotPresent>(EPngHeaderNotPresentText);
}

int32_t TPngPicture::Width() const {
    if (Chunks.empty()) return 0;
    auto* h = dynamic_cast<TChunkIHDR*>(Chunks.front().get());
    return h ? int32_t(h->Width) : 0;
}
int32_t TPngPicture::Height() const {
    if (Chunks.empty()) return 0;
    auto* h = dynamic_cast<TChunkIHDR*>(Chunks.front().get());
    return h ? int32_t(h->Height) : 0;
}

void TPngPicture::LoadFromStream(TPngStream& Stream) {
    // Clear runs first, so a load that fails part way leaves only the chunks read so far.
    Clear();
    uint8_t sig[8];
    if (Stream.Read(sig, 8) < 8 || std::memcmp(sig, PngSignature, 8) != 0)
        RaisePngError<EPNGInvalidFileHeader>(EPngInvalidFileHeaderText);
    bool hasIdat = false;
    for (;;) {
        uint8_t head[8];
        if (Stream.Read(head, 4) < 4) RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
        if (Stream.Read(head + 4, 4) < 4) RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
        const uint32_t len = ReadBE32(head);
        const std::string name(reinterpret_cast<char*>(head + 4), 4);
        // Any first chunk other than IHDR is an error.
        if (Chunks.empty() && name != "IHDR") RaisePngError<EPNGIHDRNotFirst>(EPngIHDRNotFirstText);
        // cHRM chunks are skipped, as are IDAT chunks after the first run of image data, which the
        // IDAT reader has already consumed.
        if (name == "cHRM" || (name == "IDAT" && hasIdat)) {
            if (len > MaxChunkLength || Stream.Remaining() < size_t(len) + 4)
                RaisePngError<EPngUnexpectedEnd>(EPngUnexpectedEndText);
            Stream.Position += size_t(len) + 4;
            continue;
        }
        Chunks.push_back(CreateChunkByName(this, name));
        TChunk* chunk = Chunks.back().get();
        // A name whose first letter has bit 0x20 clear (upper case) is critical, and an unknown
        // critical chunk cannot be loaded.
        if (typeid(*chunk) == typeid(TChunk) && !(head[4] & 0x20))
            RaisePngError<EPNGUnknownCriticalChunk>(EPngUnknownCriticalChunkText);
        if (name == "IDAT") hasIdat = true;
        // A false return ends loading; none of the shown loaders returns false, because they raise
        // errors instead.
        if (!chunk->LoadFromStream(Stream, name, len)) break;
        // IEND ends loading, and any bytes after it are ignored.
        if (name == "IEND") break;
    }
    if (!hasIdat) RaisePngError<EPNGNoImageData>(EPngNoImageDataText);
}

void TPngPicture::LoadFromStream(std::istream& Stream) {
    // The whole input stream is read into memory first.
    std::string bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    LoadFromBytes(bytes);
}

void TPngPicture::LoadFromBytes(const std::string& Bytes) {
    TPngStream s(Bytes);
    LoadFromStream(s);
}

void TPngPicture::LoadFromFile(const std::string& FileName) {
    // A file that cannot be opened reads as no bytes, so loading raises the invalid-header error.
    std::ifstream f(FileName, std::ios::binary);
    LoadFromStream(f);
}

void TPngPicture::SaveToStream(TPngStream& Stream) {
    // Chunks are saved in list order, and each one rebuilds its Data from its fields as it is
    // written.
    Stream.Write(PngSignature, 8);
    for (auto& c : Chunks) c->SaveToStream(Stream);
}

void TPngPicture::SaveToStream(std::ostream& Stream) {
    std::string b = SaveToBytes();
    Stream.write(b.data(), std::streamsize(b.size()));
}

std::string TPngPicture::SaveToBytes() {
    TPngStream s;
    SaveToStream(s);
    return std::move(s.Data);
}

void TPngPicture::SaveToFile(const std::string& FileName) {
    std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
    SaveToStream(f);
}

TChunk* TPngPicture::AddChunkOrderedImpl(std::unique_ptr<TChunk> Chunk) {
    TChunk* c = Chunk.get();
    // A chunk without a name takes its type's name.
    if (c->Name.empty()) c->Name = c->ChunkName();
    // IHDR, IDAT, PLTE and IEND cannot be added this way, because a picture holds them already.
    if (dynamic_cast<TChunkIHDR*>(c) || dynamic_cast<TChunkIDAT*>(c) || dynamic_cast<TChunkPLTE*>(c) ||
        dynamic_cast<TChunkIEND*>(c))
        RaisePngError<EPngError>(EPngErrorExistentChunkText);
    // gAMA, tRNS and pHYs may each appear only once.
    const bool single = dynamic_cast<TChunkgAMA*>(c) || dynamic_cast<TChunktRNS*>(c) || dynamic_cast<TChunkpHYs*>(c);
    if (single)
        for (const auto& e : Chunks) {
            const TChunk& existing = *e;
            if (typeid(existing) == typeid(*c)) RaisePngError<EPngError>(EPngErrorExistentChunkText);
        }
    auto indexOf = [&](auto pred) -> int {
        for (size_t i = 0; i < Chunks.size(); ++i)
            if (pred(Chunks[i].get())) return int(i);
        return -1;
    };
    const int ihdr = indexOf([](TChunk* x) { return dynamic_cast<TChunkIHDR*>(x) != nullptr; });
    const int iend = indexOf([](TChunk* x) { return dynamic_cast<TChunkIEND*>(x) != nullptr; });
    // Adding needs both an IHDR and an IEND; otherwise an error is raised.
    if (ihdr < 0 || iend < 0) RaisePngError<EPngError>(EPngErrorInvalidImageText);
    int at;
    if (dynamic_cast<TChunkgAMA*>(c) || dynamic_cast<TChunkpHYs*>(c)) {
        // gAMA and pHYs go directly after IHDR.
        at = ihdr + 1;
    } else if (dynamic_cast<TChunktRNS*>(c)) {
        const int plte = indexOf([](TChunk* x) { return dynamic_cast<TChunkPLTE*>(x) != nullptr; });
        const int idat = indexOf([](TChunk* x) { return dynamic_cast<TChunkIDAT*>(x) != nullptr; });
        // tRNS goes after PLTE; without PLTE it goes before the first IDAT, or after IHDR when
        // there is no IDAT. For example, in IHDR, PLTE, IDAT, IEND it lands at index 2.
        at = plte >= 0 ? plte + 1 : idat < 0 ? ihdr + 1 : idat;
    } else {
        // All other chunks go just before IEND.
        at = iend;
    }
    Chunks.insert(Chunks.begin() + at, std::move(Chunk));
    return c;
}

// The chunk is destroyed, so the pointer must not be used afterwards. A pointer not in the list is
// ignored.
void TPngPicture::RemoveChunk(TChunk* Chunk) {
    for (auto it = Chunks.begin(); it != Chunks.end(); ++it)
        if (it->get() == Chunk) {
            Chunks.erase(it);
            return;
        }
}

void TPngPicture::BuildGrayPalette(TChunkIHDR& Header, uint32_t Entries) {
    TPalette pal(Entries);
    for (uint32_t i = 0; i < Entries; ++i) {
        // The levels are evenly spaced and gamma-corrected; for example 16 entries give 0, 17, 34
        // and so on up to 255.
        uint8_t v = GammaTable[MulDivRound(i, 255, Entries - 1)];
        pal[i] = {v, v, v, 0};
    }
    (void)Header;
    SetPalette(pal);
}

TPalette TPngPicture::GetPalette() const {
    if (Chunks.empty()) return {};
    auto* h = dynamic_cast<TChunkIHDR*>(Chunks.front().get());
    return h ? h->Palette : TPalette{};
}

void TPngPicture::SetPalette(const TPalette& Palette) {
    TChunkIHDR* h = HeaderChunk();
    // Pictures without palette memory ignore the call.
    if (!h->HasPalette) return;
    // At most 256 entries are kept.
    h->Palette.assign(Palette.begin(), Palette.begin() + std::min<size_t>(Palette.size(), 256));
    for (size_t i = 0; i < h->Palette.size(); ++i)
        h->ColorTable[i] = {h->Palette[i].peBlue, h->Palette[i].peGreen, h->Palette[i].peRed, 0};
    // ColorTableCount never shrinks here, so a shorter palette leaves earlier table entries
    // counted.
    h->ColorTableCount = std::max<uint32_t>(h->ColorTableCount, uint32_t(h->Palette.size()));
}

// The result is 0 for no transparency, 1 for a single key colour, and 2 for per-pixel or per-entry
// alpha.
uint8_t TPngPicture::TransparencyMode() const {
    if (Chunks.empty()) return 0;
    auto* h = dynamic_cast<TChunkIHDR*>(Chunks.front().get());
    if (!h) return 0;
    auto* t = FindChunk<TChunktRNS>();
    switch (h->ColorType) {
        case 0:
        case 2: return t ? 1 : 0;
        case 3: return t ? (t->BitTransparency ? 1 : 2) : 0;
        case 4:
        case 6: return 2;
    }
    return 0;
}

TColor TPngPicture::TransparentColor() const {
    auto* t = FindChunk<TChunktRNS>();
    // Without a tRNS chunk the result is 0, the same value as black.
    return t ? t->TransparentColor() : 0;
}

void TPngPicture::SetTransparentColor(TColor Value) {
    auto* t = FindChunk<TChunktRNS>();
    // A missing tRNS is added in its ordered place, which raises an error when IHDR or IEND is
    // missing.
    if (!t) t = AddChunkOrdered<TChunktRNS>();
    t->SetTransparentColor(Value);
}

void TPngPicture::AddAlphaChannel() {
    TChunkIHDR* h = HeaderChunk();
    switch (h->ColorType) {
        case 0:
        case 2: {
            // The key colour is dropped, so its pixels become opaque once alpha is set to 255.
            if (auto* t = FindChunk<TChunktRNS>()) RemoveChunk(t);
            if (h->ColorType == 0) {
                // Grey memory of fewer than 8 bits is widened to 8 bits.
                if (h->BitCount != 8) {
                    std::vector<uint8_t> wide(size_t(((8ull * h->Width + 31) / 32) * 4) * h->Height, 0);
                    const uint32_t wideRow = uint32_t(((8ull * h->Width + 31) / 32) * 4);
                    for (uint32_t y = 0; y < h->Height; ++y)
                        for (uint32_t x = 0; x < h->Width; ++x) {
                            uint8_t idx = GetPacked(h->ImageData.data() + size_t(y) * h->BytesPerRow, x, h->BitCount);
                            // Packed grey is stretched to 8 bits; for example 4-bit value 5
                            // becomes 5 * 255 / 15 = 85.
                            wide[size_t(y) * wideRow + x] = uint8_t(idx * 255 / ((1u << h->BitCount) - 1));
                        }
                    h->ImageData.swap(wide);
                    h->BytesPerRow = wideRow;
                    h->BitCount = 8;
                }
                h->ColorType = 4;
                h->BitDepth = 8;
                // The 8-bit grey now indexes a full 256-entry ramp.
                BuildGrayPalette(*h, 256);
            } else {
                h->ColorType = 6;
            }
            // Every pixel starts fully opaque.
            h->ImageAlpha.assign(size_t(h->Width) * h->Height, 255);
            break;
        }
        case 3: {
            auto* t = FindChunk<TChunktRNS>();
            if (!t) t = AddChunkOrdered<TChunktRNS>();
            t->PaletteValues.fill(255);
            // Palette pictures get a tRNS with one opaque entry per possible index, for example 16
            // at depth 4, marked as non-key so that it reports mode 2.
            t->Data.assign(size_t(1) << std::min<uint8_t>(h->BitDepth, 8), char(255));
            t->BitTransparency = false;
            break;
        }
        default:
            break;
    }
}

// Rows are in memory layout: BGR bytes for colour, and packed indexes or grey for the other types.
// Out-of-range rows give null, and a picture without a header raises.
uint8_t* TPngPicture::Scanline(int32_t Row) const {
    TChunkIHDR* h = HeaderChunk();
    if (Row < 0 || uint32_t(Row) >= h->Height) return nullptr;
    return h->ImageData.data() + size_t(Row) * h->BytesPerRow;
}

// Alpha rows are Width bytes each, and the result is null when the picture has no alpha memory.
uint8_t* TPngPicture::AlphaScanline(int32_t Row) const {
    TChunkIHDR* h = HeaderChunk();
    if (h->ImageAlpha.empty() || Row < 0 || uint32_t(Row) >= h->Height) return nullptr;
    return h->ImageAlpha.data() + size_t(Row) * h->Width;
}

TColor TPngPicture::GetPixel(int32_t X, int32_t Y) const {
    TChunkIHDR* h = HeaderChunk();
    if (X < 0 || Y < 0 || uint32_t(X) >= h->Width || uint32_t(Y) >= h->Height) return 0;
    const uint8_t* row = h->ImageData.data() + size_t(Y) * h->BytesPerRow;
    switch (h->ColorType) {
        case 0: {
            uint8_t idx = GetPacked(row, uint32_t(X), h->BitCount);
            // Grey is scaled up to 8 bits and then gamma-corrected; for example 4-bit value 15
            // becomes 255.
            uint8_t v = h->BitCount == 1 ? uint8_t(idx * 255) : h->BitCount == 4 ? uint8_t(idx * 17) : idx;
            v = GammaTable[v];
            return RGBColor(v, v, v);
        }
        case 3: {
            uint8_t idx = GetPacked(row, uint32_t(X), h->BitCount);
            // An index beyond the palette raises an error instead of reading past it.
            if (idx >= h->Palette.size()) RaisePngError<EPngError>(EPngErrorNoPaletteEntryText);
            // The palette holds its colours with gamma already applied.
            const TPaletteEntry& e = h->Palette[idx];
            return RGBColor(e.peRed, e.peGreen, e.peBlue);
        }
        case 4: {
            // Grey with alpha returns the stored byte without the gamma ramp.
            uint8_t v = row[X];
            return RGBColor(v, v, v);
        }
        case 2:
        case 6: {
            const uint8_t* p = row + 3 * X;
            return RGBColor(p[2], p[1], p[0]);
        }
    }
    return 0;
}

void TPngPicture::SetPixel(int32_t X, int32_t Y, TColor Color) {
    TChunkIHDR* h = HeaderChunk();
    if (X < 0 || Y < 0 || uint32_t(X) >= h->Width || uint32_t(Y) >= h->Height) return;
    uint8_t* row = h->ImageData.data() + size_t(Y) * h->BytesPerRow;
    switch (h->ColorType) {
        case 0:
        case 3: {
            // The nearest palette entry by squared RGB distance is chosen, and a tie keeps the
            // lower index. For grey types the palette is the gamma ramp.
            uint32_t best = 0, bestDist = UINT32_MAX;
            for (uint32_t i = 0; i < h->Palette.size(); ++i) {
                int dr = int(h->Palette[i].peRed) - GetRValue(Color);
                int dg = int(h->Palette[i].peGreen) - GetGValue(Color);
                int db = int(h->Palette[i].peBlue) - GetBValue(Color);
                uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
            switch (h->BitCount) {
                // The pixel's bit is cleared before the new one is set, because this memory is not
                // fresh.
                case 1: row[X >> 3] = uint8_t((row[X >> 3] & ~(1 << (7 - (X & 7)))) | ((best & 1) << (7 - (X & 7)))); break;
                case 4:
                    if (X & 1)
                        row[X >> 1] = uint8_t((row[X >> 1] & 0xF0) | (best & 15));
                    else
                        row[X >> 1] = uint8_t((row[X >> 1] & 0x0F) | ((best & 15) << 4));
                    break;
                default: row[X] = uint8_t(best); break;
            }
            break;
        }
        // Grey with alpha stores the red channel as its grey.
        case 4: row[X] = GetRValue(Color); break;
        case 2:
        case 6: {
            uint8_t* p = row + 3 * X;
            p[0] = GetBValue(Color);
            p[1] = GetGValue(Color);
            p[2] = GetRValue(Color);
            break;
        }
    }
}

void TPngPicture::SetWidth(int32_t Value) { Resize(Value, Height()); }
void TPngPicture::SetHeight(int32_t Value) { Resize(Width(), Value); }

void TPngPicture::Resize(int32_t CX, int32_t CY) {
    TChunkIHDR* h = HeaderChunk();
    // A size below 1 raises an error.
    if (CX < 1 || CY < 1) RaisePngError<EPNGInvalidNewSize>(EPngInvalidNewSizeText);
    if (CX >= 65536 || CY >= 65536 || uint64_t(CX) * uint64_t(CY) > PngMaxPixels)
        RaisePngError<EPNGSizeExceeds>(EPngSizeExceedsText);
    // The row stride is recomputed with the same 4-byte padding that AllocateImageMemory uses.
    const uint32_t newRow = uint32_t(((uint64_t(h->BitCount) * uint32_t(CX) + 31) / 32) * 4);
    std::vector<uint8_t> data(size_t(newRow) * uint32_t(CY), 0);
    const uint32_t rows = std::min<uint32_t>(h->Height, uint32_t(CY));
    // The top-left part common to both sizes is kept, and new area is zero. For example, 16 by 16
    // resized to 8 by 8 keeps the top-left quarter.
    const uint32_t bytes = std::min(h->BytesPerRow, newRow);
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(data.data() + size_t(y) * newRow, h->ImageData.data() + size_t(y) * h->BytesPerRow, bytes);
    if (!h->ImageAlpha.empty()) {
        // New alpha starts at 0, so any area added by growing is transparent.
        std::vector<uint8_t> alpha(size_t(CX) * uint32_t(CY), 0);
        const uint32_t w = std::min<uint32_t>(h->Width, uint32_t(CX));
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(alpha.data() + size_t(y) * uint32_t(CX), h->ImageAlpha.data() + size_t(y) * h->Width, w);
        h->ImageAlpha.swap(alpha);
    }
    h->ImageData.swap(data);
    h->BytesPerRow = newRow;
    // Width and Height change last; other chunks, such as a palette key, are not adjusted.
    h->Width = uint32_t(CX);
    h->Height = uint32_t(CY);
}

// ---- bitmaps and drawing ------------------------------------------------------

void TPngPicture::AssignFromImage(const QImage& Bitmap, bool Transparent, TColor TransparentColorValue) {
    // A null bitmap leaves the picture empty, with no chunks.
    Clear();
    if (Bitmap.isNull()) return;
    if (uint64_t(Bitmap.width()) * uint64_t(Bitmap.height()) > PngMaxPixels || Bitmap.width() >= 65536 ||
        Bitmap.height() >= 65536)
        RaisePngError<EPNGSizeExceeds>(EPngSizeExceedsText);
    // Only images below 16 bits that have a colour table become palette pictures.
    const bool indexed = Bitmap.depth() < 16 && !Bitmap.colorTable().isEmpty();
    // One-bit images stay 1-bit; every other indexed image becomes 8-bit.
    QImage src = indexed ? (Bitmap.depth() == 1 ? Bitmap.convertToFormat(QImage::Format_Mono)
                                                : Bitmap.convertToFormat(QImage::Format_Indexed8))
                         : Bitmap.convertToFormat(QImage::Format_RGB32);
    auto header = std::make_unique<TChunkIHDR>(this);
    header->Width = uint32_t(src.width());
    header->Height = uint32_t(src.height());
    // The bit depth is 1 or 8 for palette pictures and 8 for RGB.
    header->BitDepth = indexed ? uint8_t(src.depth()) : 8;
    header->ColorType = indexed ? 3 : 2;
    InterlaceMethod = 0;
    TChunkIHDR* h = header.get();
    Chunks.push_back(std::move(header));
    // The header must already be in the list, because AllocateImageMemory calls SetPalette, which
    // looks it up through HeaderChunk.
    h->AllocateImageMemory();
    if (indexed) {
        const auto table = src.colorTable();
        // The palette is padded with black to 2 to the power of the depth entries.
        TPalette pal(size_t(1) << h->BitDepth);
        for (int i = 0; i < table.size() && size_t(i) < pal.size(); ++i)
            pal[size_t(i)] = {uint8_t(qRed(table[i])), uint8_t(qGreen(table[i])), uint8_t(qBlue(table[i])), 0};
        SetPalette(pal);
        for (uint32_t y = 0; y < h->Height; ++y) {
            uint8_t* row = h->ImageData.data() + size_t(y) * h->BytesPerRow;
            // PutPacked ORs into memory, which AllocateImageMemory has zeroed.
            for (uint32_t x = 0; x < h->Width; ++x) PutPacked(row, x, h->BitCount, uint8_t(src.pixelIndex(int(x), int(y))));
        }
    } else {
        for (uint32_t y = 0; y < h->Height; ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(int(y)));
            uint8_t* row = h->ImageData.data() + size_t(y) * h->BytesPerRow;
            for (uint32_t x = 0; x < h->Width; ++x) {
                row[3 * x] = uint8_t(qBlue(s[x]));
                row[3 * x + 1] = uint8_t(qGreen(s[x]));
                row[3 * x + 2] = uint8_t(qRed(s[x]));
            }
        }
    }
    if (indexed) {
        auto plte = std::make_unique<TChunkPLTE>(this);
        plte->Name = "PLTE";
        // PLTE writes the full 2 to the power of the depth entries.
        plte->Count = uint32_t(size_t(1) << h->BitDepth);
        Chunks.push_back(std::move(plte));
    }
    // The tRNS is placed between PLTE and IDAT, where the format requires it.
    if (Transparent) {
        auto t = std::make_unique<TChunktRNS>(this);
        TChunktRNS* tp = t.get();
        Chunks.push_back(std::move(t));
        tp->SetTransparentColor(TransparentColorValue);
    }
    auto idat = std::make_unique<TChunkIDAT>(this);
    idat->Name = "IDAT";
    Chunks.push_back(std::move(idat));
    auto iend = std::make_unique<TChunkIEND>(this);
    iend->Name = "IEND";
    // The resulting chunk order is IHDR, optional PLTE, optional tRNS, IDAT, IEND.
    Chunks.push_back(std::move(iend));
}

QImage TPngPicture::ToImage() const {
    if (Empty()) return QImage();
    TChunkIHDR* h = HeaderChunk();
    QImage img(int(h->Width), int(h->Height), QImage::Format_ARGB32);
    if (img.isNull()) RaisePngError<EPNGOutMemory>(EPngOutMemoryText);
    const uint8_t mode = TransparencyMode();
    // A key colour is only looked up in mode 1.
    const TColor tc = mode == 1 ? TransparentColor() : 0;
    const TChunktRNS* trns = FindChunk<TChunktRNS>();
    for (uint32_t y = 0; y < h->Height; ++y) {
        const uint8_t* row = h->ImageData.data() + size_t(y) * h->BytesPerRow;
        const uint8_t* alpha = h->ImageAlpha.empty() ? nullptr : h->ImageAlpha.data() + size_t(y) * h->Width;
        QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
        for (uint32_t x = 0; x < h->Width; ++x) {
            uint8_t r, g, b, a = 255;
            // 24-bit memory is BGR. Types 2 and 6 both land here, and only type 6 has alpha.
            if (h->BitCount == 24) {
                b = row[3 * x];
                g = row[3 * x + 1];
                r = row[3 * x + 2];
                if (alpha) a = alpha[x];
            } else {
                uint8_t idx = GetPacked(row, x, h->BitCount);
                // Grey with alpha uses the stored byte as its grey directly, without the colour
                // table.
                if (h->ColorType == 4) {
                    r = g = b = idx;
                    a = alpha[x];
                } else {
                    const TRGBQuad& q = h->ColorTable[idx];
                    r = q.rgbRed;
                    g = q.rgbGreen;
                    b = q.rgbBlue;
                    // In mode 2 each palette index takes its alpha from the tRNS entries.
                    if (mode == 2 && trns) a = trns->PaletteValues[idx];
                }
            }
            // The key is compared with the looked-up colour, which for grey and RGB already
            // includes gamma, just as TransparentColor does.
            if (mode == 1 && RGBColor(r, g, b) == tc) a = 0;
            // qRgba gives non-premultiplied values, which is what Format_ARGB32 expects.
            out[x] = qRgba(r, g, b, a);
        }
    }
    return img;
}

void TPngPicture::SaveToClipboardFormat() const {
    if (Empty() || !QGuiApplication::instance()) return;
    QImage bitmap(Width(), Height(), QImage::Format_RGB32);
    // The white fill shows through the transparent parts, because the clipboard bitmap has no
    // alpha.
    bitmap.fill(Qt::white);
    {
        QPainter p(&bitmap);
        Draw(p, QRect(0, 0, Width(), Height()));
    }
    QGuiApplication::clipboard()->setImage(bitmap);
}

void TPngPicture::LoadFromClipboardFormat() {
    if (!QGuiApplication::instance()) return;
    const QImage bitmap = QGuiApplication::clipboard()->image();
    // Alpha is dropped first, so the picture is built as RGB.
    AssignFromImage(bitmap.hasAlphaChannel() ? bitmap.convertToFormat(QImage::Format_RGB32) : bitmap);
}

// A zero width or height draws nothing; negative sizes are normalised below.
void TPngPicture::Draw(QPainter& Canvas, const QRect& Rect) const {
    if (Empty() || Rect.width() == 0 || Rect.height() == 0) return;
    const QRect r = Rect.normalized();
    const int w = r.width(), h = r.height();
    if (w <= 0 || h <= 0) return;
    // Only the visible part of the rectangle is scaled and drawn.
    QRect visible = r;
    // Clipping against the device and the clip region only runs under an identity transform, where
    // logical and device coordinates agree.
    if (Canvas.transform().isIdentity()) {
        if (const QPaintDevice* device = Canvas.device()) visible &= QRect(0, 0, device->width(), device->height());
        if (Canvas.hasClipping()) visible &= Canvas.clipBoundingRect().toAlignedRect();
    }
    if (visible.isEmpty()) return;
    const QImage src = ToImage();
    const int W = src.width(), H = src.height();
    QImage scaled;
    // When the size matches and everything is visible, the image is drawn without scaling.
    if (w == W && h == H && visible == r) {
        scaled = src;
    } else {
        scaled = QImage(visible.size(), QImage::Format_ARGB32);
        if (scaled.isNull()) RaisePngError<EPNGOutMemory>(EPngOutMemoryText);
        for (int y = 0; y < visible.height(); ++y) {
            // This is nearest-neighbour scaling; for example, a 16-pixel-high image drawn 32
            // pixels high takes source row 5 * 16 / 32 = 2 for output row 5.
            const int64_t sy = int64_t(visible.top() - r.top() + y) * H / h;
            const QRgb* s = reinterpret_cast<const QRgb*>(src.constScanLine(int(sy)));
            QRgb* d = reinterpret_cast<QRgb*>(scaled.scanLine(y));
            for (int x = 0; x < visible.width(); ++x) d[x] = s[int64_t(visible.left() - r.left() + x) * W / w];
        }
    }
    // Only the visible part is drawn, at its own top-left corner.
    Canvas.drawImage(visible.topLeft(), scaled);
}

}  // namespace imaging
