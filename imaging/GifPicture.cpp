// GIF pictures: the byte stream, colour tables, the parts of the file and
// how they are read and written, and the picture object.
#include "imaging/GifPicture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>

#include "platform/MainThreadQueue.h"

namespace imaging {

// Defaults copied into each picture by its constructor; changing them affects only pictures made
// afterwards.
TGIFDrawOptions InitialDrawOptions = goAsync | goTransparent | goAnimate | goLoop | goDither | goAutoDither;
uint8_t InitialColorReduction = 6;
int32_t InitialReductionBits = 8;
uint8_t InitialDitherMode = 0;
uint8_t InitialCompression = 0;
int32_t InitialAnimationSpeed = 100;
TThreadPriority InitialThreadPriority = tpNormal;
bool BuildBitmapsOnLoad = false;
bool OptimizeWhenStreaming = false;
const char* const GIFClipboardFormat = "GIF Image";

// Worked out once per process: false without a GUI application, else true when the primary screen
// has 8 bits per pixel or fewer.
bool PaletteDisplay() {
    static const bool value = [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
        const QScreen* s = QGuiApplication::primaryScreen();
        return s && s->depth() < 9;
    }();
    return value;
}

namespace {
const char* const sPrematureEnd = "Premature end of data";
}

// True only for equal lengths with every entry matching in red, green, blue and flags.
bool SamePalette(const TPalette& a, const TPalette& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TPaletteEntry& x, const TPaletteEntry& y) {
        return x.peRed == y.peRed && x.peGreen == y.peGreen && x.peBlue == y.peBlue && x.peFlags == y.peFlags;
    });
}

// ---- stream ---------------------------------------------------------------

size_t TGifStream::Read(void* buffer, size_t count) {
    // Copies at most the bytes left and advances by that count, so a read at the end returns fewer
    // bytes rather than failing.
    const size_t n = std::min(count, Remaining());
    if (n) std::memcpy(buffer, Data.data() + Position, n);
    Position += n;
    return n;
}

// The position still moves past whatever bytes were there before the error is thrown.
void TGifStream::ReadExact(void* buffer, size_t count) {
    if (Read(buffer, count) != count) throw GIFException(sPrematureEnd);
}

// Writing past the end pads with zero bytes up to Position, then overwrites and appends. With 10
// bytes, Position 8 and 5 bytes written, 2 are overwritten, 3 appended, and Position becomes 13.
void TGifStream::Write(const void* buffer, size_t count) {
    if (Position > Data.size()) Data.resize(Position);
    const size_t over = std::min(count, Data.size() - Position);
    std::memcpy(Data.data() + Position, buffer, over);
    Data.append(static_cast<const char*>(buffer) + over, count - over);
    Position += count;
}

// Low byte first.
void TGifStream::WriteWord(uint16_t w) {
    const uint8_t b[2] = {uint8_t(w), uint8_t(w >> 8)};
    Write(b, 2);
}

// ---- colour tables --------------------------------------------------------

void TGIFColorMap::Warning(int32_t, const std::string&) {}

int32_t TGIFColorMap::Capacity() const { return FCapacity; }

// Every edit clears Optimized, so a table counts as sorted only until it next changes.
void TGIFColorMap::Change() {
    Optimized = false;
    Changed();
}

int32_t TGIFColorMap::Add(TColor Color) {
    if (Count >= 256) throw GIFException("Color table overflow");
    // Capacity grows to 16, then to the next multiple of 32 up to 256; the 17th colour gives (17 +
    // 31) / 32 * 32 = 32.
    if (Count + 1 > FCapacity) FCapacity = Count + 1 <= 16 ? 16 : std::min(256, (Count + 1 + 31) / 32 * 32);
    Data[size_t(Count)] = {GetRValue(Color), GetGValue(Color), GetBValue(Color)};
    ++Count;
    Change();
    return Count - 1;
}

// Returns -1 when absent; with duplicates an optimized table finds the first match, any other the
// last.
int32_t TGIFColorMap::IndexOf(TColor Color) const {
    const uint8_t r = GetRValue(Color), g = GetGValue(Color), b = GetBValue(Color);
    auto same = [&](int32_t i) { return Data[size_t(i)].Red == r && Data[size_t(i)].Green == g && Data[size_t(i)].Blue == b; };
    if (Optimized) {
        for (int32_t i = 0; i < Count; ++i)
            if (same(i)) return i;
    } else {
        for (int32_t i = Count - 1; i >= 0; --i)
            if (same(i)) return i;
    }
    return -1;
}

int32_t TGIFColorMap::AddUnique(TColor Color) {
    const int32_t i = IndexOf(Color);
    return i >= 0 ? i : Add(Color);
}

// Later entries move down, so every index after Index shifts by one.
void TGIFColorMap::Delete(int32_t Index) {
    if (Index < 0 || Index >= Count) throw GIFException("Invalid color index");
    std::copy(Data.begin() + Index + 1, Data.begin() + Count, Data.begin() + Index);
    --Count;
    Change();
}

void TGIFColorMap::Clear() {
    Count = 0;
    Change();
}

TColor TGIFColorMap::Colors(int32_t Index) {
    if (Count == 0) throw GIFException("Color table is empty");
    // An empty table throws, but an out-of-range index only warns and falls back to entry 0.
    if (Index < 0 || Index >= Count) {
        Warning(1, "Invalid color index");
        Index = 0;
    }
    const TGIFColor& c = Data[size_t(Index)];
    return RGBColor(c.Red, c.Green, c.Blue);
}

void TGIFColorMap::SetColors(int32_t Index, TColor Color) {
    if (Index < 0 || Index >= Count) throw GIFException("Invalid color index");
    Data[size_t(Index)] = {GetRValue(Color), GetGValue(Color), GetBValue(Color)};
    Change();
}

// Smallest bit count, at least 1, whose power of two covers Count: 2 colours give 1, 3 give 2, 17
// give 5, 256 give 8, and an empty table gives 0.
int32_t TGIFColorMap::BitsPerPixel() const {
    if (Count == 0) return 0;
    int32_t b = 1;
    while ((1 << b) < Count) ++b;
    return b;
}

void TGIFColorMap::Assign(const TGIFColorMap& Source) {
    Data = Source.Data;
    Count = Source.Count;
    FCapacity = Source.FCapacity;
    Change();
    // Change clears Optimized, so the source's flag is copied after it.
    Optimized = Source.Optimized;
}

void TGIFColorMap::ImportPalette(const TPalette& Palette) {
    // Longer palettes are cut to 256 entries, and capacity is never lowered.
    Count = int32_t(std::min<size_t>(Palette.size(), 256));
    for (int32_t i = 0; i < Count; ++i)
        Data[size_t(i)] = {Palette[size_t(i)].peRed, Palette[size_t(i)].peGreen, Palette[size_t(i)].peBlue};
    FCapacity = std::max(FCapacity, Count);
    Change();
}

void TGIFColorMap::ImportRGB(const TRGBQuad* Colors, int32_t N) {
    Count = std::clamp(N, 0, 256);
    for (int32_t i = 0; i < Count; ++i) Data[size_t(i)] = {Colors[i].rgbRed, Colors[i].rgbGreen, Colors[i].rgbBlue};
    FCapacity = std::max(FCapacity, Count);
    Change();
}

TPalette TGIFColorMap::ExportPalette() const {
    TPalette p;
    p.resize(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) p[size_t(i)] = {Data[size_t(i)].Red, Data[size_t(i)].Green, Data[size_t(i)].Blue, 4};
    return p;
}

void TGIFColorMap::LoadFromStream(TGifStream& Stream, int32_t N) {
    // Count is zeroed first so a short stream leaves an empty table, not a partly read one counted
    // as full.
    Count = 0;
    Stream.ReadExact(Data.data(), size_t(N) * 3);
    Count = N;
    FCapacity = std::max(FCapacity, N);
    Change();
}

void TGIFColorMap::SaveToStream(TGifStream& Stream) const {
    if (Count == 0) return;
    Stream.Write(Data.data(), size_t(Count) * 3);
    // Entries are padded with black to the next power of two: 5 colours give BitsPerPixel 3, so 8
    // entries are written, 3 black. An empty table writes nothing.
    const int32_t padded = 1 << BitsPerPixel();
    const TGIFColor black{};
    for (int32_t i = Count; i < padded; ++i) Stream.Write(&black, 3);
}

void TGIFGlobalColorMap::Warning(int32_t Severity, const std::string& Message) { HeaderItem->Warning(Severity, Message); }

// A change to the global table drops the picture's palette so it is rebuilt on the next request; a
// local table does the same for its frame.
void TGIFGlobalColorMap::Changed() {
    if (HeaderItem->Image) HeaderItem->Image->SetPalette(TPalette());
}

void TGIFLocalColorMap::Warning(int32_t Severity, const std::string& Message) { SubImage->Warning(Severity, Message); }

void TGIFLocalColorMap::Changed() { SubImage->SetPalette(TPalette()); }

// ---- items ----------------------------------------------------------------

void TGIFItem::Warning(int32_t Severity, const std::string& Message) {
    if (Image) Image->Warning(this, Severity, Message);
}

// The item is serialized in memory before the file is opened, so a failure while saving leaves an
// existing file untouched.
void TGIFItem::SaveToFile(const std::string& FileName) {
    TGifStream s;
    SaveToStream(s);
    std::ofstream f(FileName, std::ios::binary | std::ios::trunc);
    if (!f) throw GIFException("Cannot create file " + FileName);
    f.write(s.Data.data(), std::streamsize(s.Data.size()));
}

void TGIFItem::LoadFromFile(const std::string& FileName) {
    std::ifstream f(FileName, std::ios::binary);
    if (!f) throw GIFException("Cannot open file " + FileName);
    TGifStream s(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    LoadFromStream(s);
}

// ---- header ---------------------------------------------------------------

TGIFHeader::TGIFHeader(TGifPicture* AImage) : TGIFItem(AImage), ColorMap(this) {}

// Version 2 when the table is marked sorted or an aspect ratio is set, else 1.
int32_t TGIFHeader::GetVersion() const { return (ColorMap.Optimized || AspectRatio != 0) ? 2 : 1; }

void TGIFHeader::Assign(const TGIFHeader& Source) {
    Width = Source.Width;
    Height = Source.Height;
    Packed = Source.Packed;
    BackgroundColorIndex = Source.BackgroundColorIndex;
    AspectRatio = Source.AspectRatio;
    ColorMap.Assign(Source.ColorMap);
}

void TGIFHeader::LoadFromStream(TGifStream& Stream) {
    const size_t start = Stream.Position;
    char sig[6];
    // Only the first three bytes are compared, ignoring case; the version bytes are not checked.
    auto isGif = [&] { return std::toupper(uint8_t(sig[0])) == 'G' && std::toupper(uint8_t(sig[1])) == 'I' && std::toupper(uint8_t(sig[2])) == 'F'; };
    Stream.ReadExact(sig, 6);
    // When reading does not start at the signature, a second try is made 4 bytes further on;
    // failing both throws.
    if (!isGif()) {
        Stream.Seek(start);
        Stream.Skip(4);
        Stream.ReadExact(sig, 6);
        if (!isGif()) throw GIFException("Invalid GIF signature");
    }
    uint8_t d[7];
    Stream.ReadExact(d, 7);
    Width = uint16_t(d[0] | (d[1] << 8));
    Height = uint16_t(d[2] | (d[3] << 8));
    Packed = d[4];
    BackgroundColorIndex = d[5];
    AspectRatio = d[6];
    // The product is taken in 64 bits so two large 16-bit sides cannot overflow before the limit
    // check.
    if (uint64_t(Width) * Height > GifMaxPixels) throw GIFException("Image exceeds maximum size");
    if (Packed & 0x80) {
        // With the top flag bit set, a table of 2 shifted by the low three bits follows: 0 gives 2
        // entries, 3 gives 16, 7 gives 256. Otherwise the global table is emptied.
        const int32_t n = 2 << (Packed & 7);
        if (n < 2 || n > 256) throw GIFException("Invalid number of colors specified in Screen Descriptor");
        ColorMap.LoadFromStream(Stream, n);
    } else {
        ColorMap.Clear();
    }
}

// Rebuilds Packed: the top bit for a global table, 0x08 when it is sorted, bits 4 to 6 the largest
// bit count of the header and every frame less one, and the low three bits the global count less
// one, or that largest count with no global table. A 16-colour table stores 3, read back as 2 << 3
// = 16.
void TGIFHeader::Prepare() {
    int32_t maxBits = ColorMap.BitsPerPixel();
    if (Image)
        for (int32_t i = 0; i < Image->Images.Count(); ++i)
            maxBits = std::max(maxBits, Image->Images[i]->ColorMap.BitsPerPixel());
    Packed = 0;
    if (ColorMap.Count > 0) {
        Packed |= 0x80;
        if (ColorMap.Optimized) Packed |= 0x08;
    }
    Packed |= uint8_t(((std::max(maxBits, 1) - 1) & 7) << 4);
    if (ColorMap.Count > 0)
        Packed |= uint8_t((ColorMap.BitsPerPixel() - 1) & 7);
    else
        Packed |= uint8_t((std::max(maxBits, 1) - 1) & 7);
}

void TGIFHeader::SaveToStream(TGifStream& Stream) {
    const int32_t version = Image ? Image->Version() : 0;
    // Version 0 means there are no frames, so saving an empty picture throws before anything is
    // written.
    if (version == 0) throw GIFException("Unsupported GIF version");
    Stream.Write(version == 2 ? "GIF89a" : "GIF87a", 6);
    Prepare();
    Stream.WriteWord(Width);
    Stream.WriteWord(Height);
    Stream.WriteByte(Packed);
    Stream.WriteByte(BackgroundColorIndex);
    Stream.WriteByte(AspectRatio);
    if (Packed & 0x80) ColorMap.SaveToStream(Stream);
}

// ---- trailer --------------------------------------------------------------

void TGIFTrailer::SaveToStream(TGifStream& Stream) { Stream.WriteByte(';'); }

void TGIFTrailer::LoadFromStream(TGifStream& Stream) {
    const int b = Stream.ReadByte();
    // A missing trailer at the end of data passes silently; a wrong byte only warns.
    if (b >= 0 && b != ';') Warning(1, "Invalid Image trailer");
}

// ---- extension list -------------------------------------------------------

void TGIFExtensionList::SaveToStream(TGifStream& Stream) {
    for (int32_t i = 0; i < Count(); ++i) Items(i)->SaveToStream(Stream);
}

void TGIFExtensionList::LoadFromStream(TGifStream& Stream, TGIFSubImage* Parent) {
    int b = Stream.ReadByte();
    if (b < 0) return;
    // Extensions are read until a frame separator or trailer, which is stepped back over at the
    // end so the caller reads it again; at the end of data nothing is stepped back.
    while (b != ',' && b != ';') {
        // A stray byte ends the list with a warning and is also left for the caller.
        if (b != '!') {
            Parent->Warning(1, "Invalid extension introducer");
            break;
        }
        const TGIFExtensionClass* cls = TGIFExtension::FindExtension(Stream);
        if (!cls) throw GIFException("Unknown extension type");
        // After the type lookup the stream steps back one byte, so the extension's own loader
        // starts one byte earlier.
        Stream.Seek(Stream.Position - 1);
        std::unique_ptr<TGIFExtension> ext = cls->Create(Parent);
        ext->LoadFromStream(Stream);
        Add(std::move(ext));
        b = Stream.ReadByte();
        if (b < 0) return;
    }
    Stream.Seek(Stream.Position - 1);
}

// ---- frame ----------------------------------------------------------------

TGIFSubImage::TGIFSubImage(TGifPicture* AImage) : TGIFItem(AImage), ColorMap(this), Extensions(this) {}

TGIFSubImage::~TGIFSubImage() {
    Extensions.Clear();
}

// Returns the frame to an empty state; GraphicControlExtension is nulled together with the
// extensions.
void TGIFSubImage::Clear() {
    Extensions.Clear();
    ColorMap.Count = 0;
    ColorMap.Optimized = false;
    FreeImage();
    FreeBitmap();
    FreeMask();
    FramePalette.reset();
    Left = Top = Width = Height = 0;
    Packed = 0;
    Transparent = false;
    GraphicControlExtension = nullptr;
}

// The scan stops once version 2 is reached.
int32_t TGIFSubImage::GetVersion() const {
    int32_t v = ColorMap.Optimized ? 2 : 1;
    for (int32_t i = 0; i < Extensions.Count() && v < 2; ++i) v = std::max(v, Extensions.Items(i)->GetVersion());
    return v;
}

// The frame's own table is used when it has colours or there is no picture; then the global table
// if it has colours, and the empty local table as a last resort.
TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    if (ColorMap.Count > 0 || !Image) return ColorMap;
    if (Image->Header.ColorMap.Count > 0) return Image->Header.ColorMap;
    return ColorMap;
}

uint8_t TGIFSubImage::TransparentIndex() const {
    return GraphicControlExtension ? GraphicControlExtension->TransparentColorIndex() : 0;
}

void TGIFSubImage::LoadFromStream(TGifStream& Stream) {
    Clear();
    Extensions.LoadFromStream(Stream, this);
    // The next byte is looked at and put back; at the end of data, a trailer or a zero byte the
    // frame keeps only its extensions and has no image.
    const int peek = Stream.ReadByte();
    if (peek < 0) return;
    Stream.Seek(Stream.Position - 1);
    if (peek == ';' || peek == 0) return;
    uint8_t d[10];
    // The 10 bytes include the separator, so fields start at d[1]: left, top, width and height,
    // low byte first, then the flags.
    Stream.ReadExact(d, 10);
    Left = uint16_t(d[1] | (d[2] << 8));
    Top = uint16_t(d[3] | (d[4] << 8));
    Width = uint16_t(d[5] | (d[6] << 8));
    Height = uint16_t(d[7] | (d[8] << 8));
    Packed = d[9];
    // A zero side makes the frame take the logical screen's size, with a warning, and the size
    // check below then applies to it.
    if (Width == 0 || Height == 0) {
        Width = Image ? Image->Header.Width : 0;
        Height = Image ? Image->Header.Height : 0;
        Warning(1, "Image exceeds Logical Screen size");
    }
    if (uint64_t(Width) * Height > GifMaxPixels) throw GIFException("Image exceeds maximum size");
    if (Packed & 0x80) {
        const int32_t n = 2 << (Packed & 7);
        if (n < 2 || n > 256) throw GIFException("Invalid number of colors specified in Image Descriptor");
        ColorMap.LoadFromStream(Stream, n);
    }
    // With BuildBitmapsOnLoad set, the bitmap is built at once instead of on first use.
    DecodeRaster(*this, Stream);
    if (BuildBitmapsOnLoad) GetBitmap();
}

void TGIFSubImage::SaveToStream(TGifStream& Stream) {
    Extensions.SaveToStream(Stream);
    if (Empty()) return;
    // Interlace and the two carried-through bits are kept with a local
    // table too, so a frame is written as it was read.
    Packed &= 0x40 | 0x10 | 0x08;
    if (ColorMap.Count > 0)
        Packed |= uint8_t(0x80 | (ColorMap.Optimized ? 0x20 : 0) | ((ColorMap.BitsPerPixel() - 1) & 7));
    Stream.WriteByte(',');
    Stream.WriteWord(Left);
    Stream.WriteWord(Top);
    Stream.WriteWord(Width);
    Stream.WriteWord(Height);
    Stream.WriteByte(Packed);
    ColorMap.SaveToStream(Stream);
    // The encoder gets the local table's bit count and colour count; without one it uses the
    // largest bit count among the global table and every frame's table, at least 1, with 2 to that
    // power colours, such as 8 bits and 256 colours.
    int32_t bits, colors;
    if (ColorMap.Count > 0) {
        bits = ColorMap.BitsPerPixel();
        colors = ColorMap.Count;
    } else {
        bits = 1;
        if (Image) {
            bits = std::max(bits, Image->Header.ColorMap.BitsPerPixel());
            for (int32_t i = 0; i < Image->Images.Count(); ++i)
                bits = std::max(bits, Image->Images[i]->ColorMap.BitsPerPixel());
        }
        colors = 1 << bits;
    }
    std::unique_ptr<TGIFEncoder> encoder;
    // Compression 1 picks run-length encoding; any other value picks LZW.
    if (Image && Image->Compression == 1)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->OnWarning = [this](int32_t s, const std::string& m) { Warning(s, m); };
    encoder->Encode(Stream, bits, colors, Data.data(), Interlaced(), Height, Width);
}

void TGIFSubImage::NewImage() {
    Data.assign(size_t(Width) * Height, 0);
}

// Releases the memory as well as the contents.
void TGIFSubImage::FreeImage() {
    Data.clear();
    Data.shrink_to_fit();
}

// ---- frame list -----------------------------------------------------------

int32_t TGIFFrameList::Add(std::unique_ptr<TGIFSubImage> Item) {
    // Each frame added points back to the list's picture, which its warnings and table lookups go
    // through.
    Item->Image = Image;
    return TGIFList<TGIFSubImage>::Add(std::move(Item));
}

void TGIFFrameList::SaveToStream(TGifStream& Stream) {
    for (int32_t i = 0; i < Count(); ++i) {
        Items(i)->SaveToStream(Stream);
        // Whole percent of frames written, (i + 1) * 100 / Count: 3 frames report 33, 66 and 100.
        if (Image) Image->Progress(this, TProgressStage::psRunning, (i + 1) * 100 / Count(), false, "Saving...");
    }
}

void TGIFFrameList::LoadFromStream(TGifStream& Stream, TGifPicture* Parent) {
    auto nextNonZero = [&]() {
        int b;
        do b = Stream.ReadByte();
        while (b == 0);
        return b;
    };
    int b = nextNonZero();
    while (b >= 0) {
        if (b == ';') {
            Stream.Seek(Stream.Position - 1);
            return;
        }
        Stream.Seek(Stream.Position - 1);
        // An introducer or a separator begins a frame, so each frame collects the extensions
        // before it.
        if (b == '!' || b == ',') {
            auto frame = std::make_unique<TGIFSubImage>(Parent);
            frame->LoadFromStream(Stream);
            Add(std::move(frame));
            // The share of bytes read; the size is taken as at least 1, so an empty stream cannot
            // divide by zero.
            if (Parent)
                Parent->Progress(this, TProgressStage::psRunning,
                                 int32_t(Stream.Position * 100 / std::max<size_t>(Stream.Size(), 1)), false,
                                 "Loading...");
        } else {
            // An unknown block ends frame reading with a warning, not an error.
            if (Parent) Parent->Warning(this, 1, "Unknown GIF block type");
            return;
        }
        b = nextNonZero();
    }
}

// ---- the picture ----------------------------------------------------------

TGifPicture::TGifPicture()
    : Images(this),
      Header(this),
      DrawOptions(InitialDrawOptions),
      ColorReduction(InitialColorReduction),
      ReductionBits(InitialReductionBits),
      DitherMode(InitialDitherMode),
      Compression(InitialCompression),
      AnimationSpeed(InitialAnimationSpeed),
      ThreadPriority(InitialThreadPriority) {
    Clear();
}

TGifPicture::~TGifPicture() {
    StopPainters();
    {
        platform::TLockGuard g(PainterLock);
        // Painters still listed lose their picture, so DoPaint and CleanUp find no image and do
        // nothing.
        for (TGIFPainter* p : Painters) p->Image = nullptr;
    }
    // Cleared so the final Clear does not notify the owner.
    OnChange = nullptr;
    Clear();
}

void TGifPicture::Clear() {
    // Painters stop before the frames they read are freed; Prepare then recomputes the flags for
    // the empty header.
    StopPainters();
    FreeBitmap();
    Images.Clear();
    Header.ColorMap.Count = 0;
    Header.ColorMap.Optimized = false;
    Header.Width = Header.Height = 0;
    Header.Prepare();
    SetPalette(TPalette());
}

void TGifPicture::Warning(const void* Sender, int32_t Severity, const std::string& Message) {
    if (OnWarning) OnWarning(Sender, Severity, Message);
}

void TGifPicture::Progress(const void* Sender, TProgressStage Stage, int32_t Percent, bool Redraw,
                           const std::string& Message) {
    if (OnProgress) OnProgress(Sender, Stage, Percent, Redraw, QRect(), Message);
}

void TGifPicture::Changed(const void*) {
    if (OnChange) OnChange(this);
}

void TGifPicture::FreeBitmap() { Bitmap.reset(); }

// Highest frame version, stopping at 2; with no frames it is 0, which SaveToStream rejects.
int32_t TGifPicture::Version() const {
    int32_t v = 0;
    for (int32_t i = 0; i < Images.Count() && v < 2; ++i) v = std::max(v, Images[i]->GetVersion());
    return v;
}

// The picture is cleared before parsing, so a failed load never keeps the old picture; each path
// ends with psEnding, at 0 on failure and 100 on success.
void TGifPicture::LoadFromStream(TGifStream& Stream) {
    Progress(this, TProgressStage::psStarting, 0, false, "Loading...");
    bool ok = false;
    try {
        Clear();
        const size_t start = Stream.Position;
        try {
            Header.LoadFromStream(Stream);
            Images.LoadFromStream(Stream, this);
            TGIFTrailer trailer(this);
            trailer.LoadFromStream(Stream);
        } catch (...) {
            // On failure the stream is put back where the picture began before the error is passed
            // on.
            Stream.Seek(start);
            throw;
        }
        ok = true;
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, "Loading...");
        throw;
    }
    if (ok) Progress(this, TProgressStage::psEnding, 100, true, "Loading...");
}

// Reads everything left, parses it, then moves the std::istream just past the bytes used, or back
// where it was on failure; if the start position cannot be told, no seeking is done.
void TGifPicture::LoadFromStream(std::istream& Stream) {
    const std::streampos start = Stream.tellg();
    TGifStream s(std::string((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>()));
    // Reading to the end sets the end-of-file and fail flags, which must be cleared before seekg
    // can work.
    Stream.clear();
    try {
        LoadFromStream(s);
    } catch (...) {
        if (start != std::streampos(-1)) Stream.seekg(start);
        throw;
    }
    if (start != std::streampos(-1)) Stream.seekg(start + std::streamoff(s.Position));
}

void TGifPicture::LoadFromBytes(const std::string& Bytes) {
    TGifStream s(Bytes);
    LoadFromStream(s);
}

void TGifPicture::SaveToStream(TGifStream& Stream) {
    Progress(this, TProgressStage::psStarting, 0, false, "Saving...");
    try {
        Header.SaveToStream(Stream);
        Images.SaveToStream(Stream);
        TGIFTrailer trailer(this);
        trailer.SaveToStream(Stream);
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, "Saving...");
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, "Saving...");
}

std::string TGifPicture::SaveToBytes() {
    TGifStream s;
    SaveToStream(s);
    return std::move(s.Data);
}

// Throws if any frame would reach past the new width: a frame at left 10 with width 50 needs at
// least 60. An unchanged width does nothing; a new one frees the cache and notifies. SetHeight
// does the same for heights.
void TGifPicture::SetWidth(int32_t W) {
    for (int32_t i = 0; i < Images.Count(); ++i)
        if (Images[i]->Left + Images[i]->Width > W) throw GIFException("Image width too small for contained frames");
    if (W != Header.Width) {
        Header.Width = uint16_t(W);
        FreeBitmap();
        Changed(this);
    }
}

void TGifPicture::SetHeight(int32_t H) {
    for (int32_t i = 0; i < Images.Count(); ++i)
        if (Images[i]->Top + Images[i]->Height > H) throw GIFException("Image height too small for contained frames");
    if (H != Header.Height) {
        Header.Height = uint16_t(H);
        FreeBitmap();
        Changed(this);
    }
}

// Dithering needs goDither, and when goAutoDither is set, a palette display.
bool TGifPicture::DitheringActive() const {
    return (DrawOptions & goDither) && (!(DrawOptions & goAutoDither) || PaletteDisplay());
}

TPalette TGifPicture::GetPalette() {
    // A nested call while a palette is being built throws instead of recursing; TReset clears the
    // flag on every exit.
    if (GettingPalette) throw GIFException("No global or local color table defined");
    GettingPalette = true;
    struct TReset {
        bool& f;
        ~TReset() { f = false; }
    } reset{GettingPalette};
    // Order of choice: the cached palette, a web-safe one while dithering, the global table, the
    // first frame's palette, else empty; only the first three are cached.
    if (Palette) return *Palette;
    if (DitheringActive()) {
        Palette = CreateWebSafePalette();
        return *Palette;
    }
    if (Header.ColorMap.Count > 0) {
        Palette = Header.ColorMap.ExportPalette();
        return *Palette;
    }
    if (Images.Count() > 0) return Images[0]->GetPalette();
    return TPalette();
}

void TGifPicture::SetPalette(const TPalette& P) {
    const bool none = P.empty();
    // Setting nothing when nothing is set, or the same palette again, returns early and keeps the
    // cached bitmap.
    if ((none && !Palette) || (Palette && SamePalette(*Palette, P))) return;
    // A real change discards the cached bitmap, marks PaletteModified and notifies the owner.
    if (Bitmap) {
        FreeBitmap();
        PaletteModified = true;
        Changed(this);
    }
    if (none)
        Palette.reset();
    else
        Palette = P;
}

const QImage* TGifPicture::GetBitmap() {
    if (Empty()) return nullptr;
    if (Bitmap) return Bitmap.get();
    TGIFSubImage* first = Images[0];
    // A frame covering the whole screen is converted directly; otherwise the first frame is drawn
    // onto a black canvas of screen size, without transparency or tiling.
    if (first->Width == Header.Width && first->Height == Header.Height && !first->Empty()) {
        const QImage* fb = first->GetBitmap();
        Bitmap = std::make_unique<QImage>(fb ? fb->convertToFormat(QImage::Format_ARGB32) : QImage());
    } else {
        Bitmap = std::make_unique<QImage>(std::max<int>(Header.Width, 1), std::max<int>(Header.Height, 1),
                                          QImage::Format_ARGB32);
        Bitmap->fill(Qt::black);
        QPainter p(Bitmap.get());
        first->Draw(p, QRect(0, 0, Header.Width, Header.Height), false, false);
    }
    return Bitmap.get();
}

QImage TGifPicture::ToImage() {
    const QImage* b = GetBitmap();
    return b ? *b : QImage();
}

void TGifPicture::DrawCache(QPainter& Canvas, const QRect& Rect) {
    if (!Bitmap) return;
    if (DrawOptions & goTile) {
        const int w = std::max<int>(Header.Width, 1), h = std::max<int>(Header.Height, 1);
        // Copies the cache at screen size from Rect's corner until Rect's last pixel is covered:
        // with Rect x 0 to 99 and width 40, copies start at 0, 40 and 80, the last running past
        // Rect.
        for (int x = Rect.left(); x <= Rect.right(); x += w)
            for (int y = Rect.top(); y <= Rect.bottom(); y += h) Canvas.drawImage(QRect(x, y, w, h), *Bitmap);
    } else {
        Canvas.drawImage(Rect, *Bitmap);
    }
}

void TGifPicture::Draw(QPainter& Canvas, const QRect& Rect) {
    // The Drawing flag stops a nested Draw, such as one from a handler, from starting another
    // painter; it is reset on every exit.
    if (Drawing || Images.Count() == 0) return;
    Drawing = true;
    struct TReset {
        bool& f;
        ~TReset() { f = false; }
    } reset{Drawing};
    if (Images.Count() > 1 && (DrawOptions & goAnimate)) {
        // While a cache exists and direct drawing is off, Draw only copies the cache, leaving the
        // running painter alone.
        if (Bitmap && !(DrawOptions & goDirectDraw)) {
            DrawCache(Canvas, Rect);
            return;
        }
        platform::TLockGuard g(PainterLock);
        // A painter already drawing to this canvas and rectangle is left running.
        if (Painter && Painter->Canvas == &Canvas && Painter->Rect == Rect) return;
        StopPainter();
        QPainter* target = &Canvas;
        QRect targetRect = Rect;
        std::unique_ptr<QPainter> cachePainter;
        // Without goDirectDraw the painter draws into a screen-sized cache, seeded from under Rect
        // when the canvas paints onto a QImage, transparent otherwise.
        if (!(DrawOptions & goDirectDraw)) {
            Bitmap = std::make_unique<QImage>(std::max<int>(Header.Width, 1), std::max<int>(Header.Height, 1),
                                              QImage::Format_ARGB32);
            Bitmap->fill(Qt::transparent);
            if (auto* src = dynamic_cast<QImage*>(Canvas.device())) {
                QPainter copy(Bitmap.get());
                copy.setCompositionMode(QPainter::CompositionMode_Source);
                copy.drawImage(Bitmap->rect(), src->copy(Canvas.transform().mapRect(Rect)));
            }
            cachePainter = std::make_unique<QPainter>(Bitmap.get());
            target = cachePainter.get();
            targetRect = QRect(0, 0, Header.Width, Header.Height);
        }
        // A synchronous painter runs to its end inside StartPainter; only a threaded one comes
        // back to be started.
        TGIFPainter* started = StartPainter(&Painter, target, DrawOptions, targetRect);
        if (started) {
            started->Start();
            if (!(DrawOptions & goDirectDraw)) {
                // The cache is copied only after the first frame is painted or the painter ends;
                // its frame work is queued to the main thread, so the queue is pumped while
                // waiting.
                while (!started->FramePainted && !started->Finished()) {
                    if (platform::PumpMainThreadQueue() == 0) std::this_thread::yield();
                }
            }
        }
        if (!(DrawOptions & goDirectDraw)) {
            // The cache's own painter is gone with this call; a threaded
            // painter keeps drawing through one it opens per frame.
            if (started) started->Canvas = nullptr;
            cachePainter.reset();
            DrawCache(Canvas, Rect);
        }
        return;
    }
    // Without animation the still frame index is used when in range, else frame 0.
    int32_t index = StillFrameIndex >= 0 && StillFrameIndex < Images.Count() ? StillFrameIndex : 0;
    Images[index]->Draw(Canvas, Rect, (DrawOptions & goTransparent) != 0, (DrawOptions & goTile) != 0);
}

int32_t TGifPicture::Add(std::unique_ptr<TGIFSubImage> Frame) {
    const int32_t i = Images.Add(std::move(Frame));
    FreeBitmap();
    Changed(this);
    return i;
}

int32_t TGifPicture::Add(const QImage& Source) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    TGIFSubImage* raw = frame.get();
    // The frame is listed, and so gets its picture, before the image is converted into it.
    const int32_t i = Images.Add(std::move(frame));
    raw->AssignImage(Source);
    FreeBitmap();
    Changed(this);
    return i;
}

void TGifPicture::Assign(const TGifPicture* Source) {
    if (Source == this) return;
    Clear();
    if (!Source) return;
    // Progress and warning handlers are borrowed so the copy reports progress, then both are
    // cleared, so the copy keeps neither.
    OnProgress = Source->OnProgress;
    OnWarning = Source->OnWarning;
    Progress(this, TProgressStage::psStarting, 0, false, "Copying...");
    Header.Assign(Source->Header);
    BackgroundColor = Source->BackgroundColor;
    ThreadPriority = Source->ThreadPriority;
    DrawOptions = Source->DrawOptions;
    ColorReduction = Source->ColorReduction;
    DitherMode = Source->DitherMode;
    StillFrameIndex = Source->StillFrameIndex;
    OnStartPaint = Source->OnStartPaint;
    OnPaint = Source->OnPaint;
    OnAfterPaint = Source->OnAfterPaint;
    OnLoop = Source->OnLoop;
    OnEndPaint = Source->OnEndPaint;
    OnChange = Source->OnChange;
    for (int32_t i = 0; i < Source->Images.Count(); ++i) {
        auto frame = std::make_unique<TGIFSubImage>(this);
        TGIFSubImage* raw = frame.get();
        Images.Add(std::move(frame));
        raw->Assign(Source->Images[i]);
        Progress(this, TProgressStage::psRunning, (i + 1) * 100 / Source->Images.Count(), false, "Copying...");
    }
    Progress(this, TProgressStage::psEnding, 100, true, "Copying...");
    OnProgress = nullptr;
    OnWarning = nullptr;
}

void TGifPicture::LoadFromClipboardFormat(const QMimeData* Data) {
    // With no data given, the system clipboard is read when a GUI application runs.
    if (!Data && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        Data = QGuiApplication::clipboard()->mimeData();
    // The GIF format is preferred and loaded byte for byte; otherwise any image becomes a
    // single-frame picture, and anything else throws.
    if (Data && Data->hasFormat(GIFClipboardFormat)) {
        LoadFromBytes(Data->data(GIFClipboardFormat).toStdString());
        return;
    }
    if (Data && Data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(Data->imageData());
        Clear();
        Add(image);
        return;
    }
    throw GIFException("Unsupported clipboard format");
}

// Nothing is stored for an empty picture; without a GUI application or clipboard it throws.
void TGifPicture::SaveToClipboardFormat() {
    if (Empty()) return;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QGuiApplication::clipboard())
        throw GIFException("Failed to store GIF on clipboard");
    const std::string bytes = SaveToBytes();
    auto* data = new QMimeData;  // the clipboard takes it
    // Both a bitmap and the GIF bytes are offered, so readers without the GIF format still get an
    // image.
    if (const QImage* b = GetBitmap()) data->setImageData(*b);
    data->setData(GIFClipboardFormat, QByteArray(bytes.data(), qsizetype(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace imaging
