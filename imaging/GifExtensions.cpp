// GIF extension blocks: graphic control, plain text, comment and application
// extensions (the loop extension among them), and the two registries that
// pick the class for a block.
#include <algorithm>
#include <cstring>

#include "imaging/GifPicture.h"

namespace imaging {

namespace {

// One message serves two outcomes: a short graphic control body only warns, while a loop data
// block cut off before its id byte throws.
const char* const sPrematureEnd = "Premature end of data";

// Each class record holds this factory, so a class picked by the registries can be built for a
// frame without the caller knowing the concrete type.
template <class T>
std::unique_ptr<TGIFExtension> Make(TGIFSubImage* Frame) {
    return std::make_unique<T>(Frame);
}

// Classes with no sub-kinds report their own record as their sub-extension, and that is what ends
// the refinement loop in FindExtension.
const TGIFExtensionClass* Self(const TGIFExtensionClass& c) { return &c; }

// Each line in sub-blocks of at most 255 bytes, then the terminator.
void WriteText(TGifStream& Stream, const std::vector<std::string>& Text) {
    // A 600-byte line goes out as blocks of 255, 255 and 90 bytes, and ReadBlocks later returns
    // those as three separate lines. An empty line writes no block, and one zero terminator
    // follows all lines.
    for (const std::string& line : Text)
        for (size_t at = 0; at < line.size(); at += 255) {
            const size_t n = std::min<size_t>(255, line.size() - at);
            Stream.WriteByte(uint8_t(n));
            Stream.Write(line.data() + at, n);
        }
    Stream.WriteByte(0);
}

// Every sub-block up to the terminator (or the end of the data) is a line.
void ReadBlocks(TGifStream& Stream, std::vector<std::string>& Lines) {
    // Cleared first so a second load replaces the lines instead of appending to them.
    Lines.clear();
    for (;;) {
        const int n = Stream.ReadByte();
        // Zero is the block terminator, and a negative value means the data has ended; both stop
        // the read. Because of this no empty line is ever stored, so a load followed by a save
        // writes the same blocks back.
        if (n <= 0) return;
        std::string line(size_t(n), '\0');
        Stream.ReadExact(line.data(), size_t(n));
        Lines.push_back(std::move(line));
    }
}

// Declared ahead because the application class record needs this finder, while the finder needs
// the records defined below it.
const TGIFExtensionClass* AppFindSub(TGifStream& Stream);

}  // namespace

// Each record is a name, a factory and a finder that, given the stream after the label, returns a
// more specific class.
const TGIFExtensionClass TGIFGraphicControlExtension::ClassInfo = {
    "TGIFGraphicControlExtension", &Make<TGIFGraphicControlExtension>,
    [](TGifStream&) { return Self(TGIFGraphicControlExtension::ClassInfo); }};
const TGIFExtensionClass TGIFTextExtension::ClassInfo = {"TGIFTextExtension", &Make<TGIFTextExtension>,
                                                         [](TGifStream&) { return Self(TGIFTextExtension::ClassInfo); }};
const TGIFExtensionClass TGIFCommentExtension::ClassInfo = {
    "TGIFCommentExtension", &Make<TGIFCommentExtension>, [](TGifStream&) { return Self(TGIFCommentExtension::ClassInfo); }};
// Only the application record looks further into the stream. Its finder reads the identifier and
// picks a subclass.
const TGIFExtensionClass TGIFApplicationExtension::ClassInfo = {"TGIFApplicationExtension",
                                                                &Make<TGIFApplicationExtension>, &AppFindSub};
const TGIFExtensionClass TGIFUnknownAppExtension::ClassInfo = {
    "TGIFUnknownAppExtension", &Make<TGIFUnknownAppExtension>,
    [](TGifStream&) { return Self(TGIFUnknownAppExtension::ClassInfo); }};
const TGIFExtensionClass TGIFAppExtNSLoop::ClassInfo = {"TGIFAppExtNSLoop", &Make<TGIFAppExtNSLoop>,
                                                        [](TGifStream&) { return Self(TGIFAppExtNSLoop::ClassInfo); }};

namespace {

// Called with the stream just past the label. A missing size byte returns null, so FindExtension
// keeps the generic application class. A size of 10 always maps to the unknown class, because the
// registry compares 11 bytes. Any size other than 10 or 11, or a short 11-byte read, returns this
// same record, which stops the search.
const TGIFExtensionClass* AppFindSub(TGifStream& Stream) {
    const int size = Stream.ReadByte();
    if (size < 0) return nullptr;
    uint8_t id[11];
    if (size == 10) return Stream.Read(id, 10) == 10 ? &TGIFUnknownAppExtension::ClassInfo : nullptr;
    if (size == 11 && Stream.Read(id, 11) == 11) {
        const TGIFExtensionClass* c = FindApplicationClass(id);
        return c ? c : &TGIFUnknownAppExtension::ClassInfo;
    }
    return &TGIFApplicationExtension::ClassInfo;
}

}  // namespace

// The labels are the GIF89a ones: 0x01 plain text, 0xF9 graphic control, 0xFE comment, 0xFF
// application. Any other label gives null.
const TGIFExtensionClass* FindExtensionClass(uint8_t Label) {
    static const std::pair<uint8_t, const TGIFExtensionClass*> registry[] = {
        {0x01, &TGIFTextExtension::ClassInfo},
        {0xF9, &TGIFGraphicControlExtension::ClassInfo},
        {0xFE, &TGIFCommentExtension::ClassInfo},
        {0xFF, &TGIFApplicationExtension::ClassInfo},
    };
    for (size_t i = std::size(registry); i-- > 0;)
        if (registry[i].first == Label) return registry[i].second;
    return nullptr;
}

// The 11 bytes are the 8-byte application name followed by the 3-byte code. Both listed
// identifiers map to the loop class, and each literal is 11 characters plus its NUL, so memcmp
// stays inside it.
const TGIFExtensionClass* FindApplicationClass(const uint8_t Identifier[11]) {
    static const std::pair<const char*, const TGIFExtensionClass*> registry[] = {
        {"NETSCAPE2.0", &TGIFAppExtNSLoop::ClassInfo},
        {"ANIMEXTS1.0", &TGIFAppExtNSLoop::ClassInfo},
    };
    for (size_t i = std::size(registry); i-- > 0;)
        if (std::memcmp(registry[i].first, Identifier, 11) == 0) return registry[i].second;
    return nullptr;
}

// ---- base -----------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage* AFrame) : TGIFItem(AFrame ? AFrame->Image : nullptr), Frame(AFrame) {}

// Writes the introducer and the label; every subclass calls this before writing its own body.
void TGIFExtension::SaveToStream(TGifStream& Stream) {
    Stream.WriteByte('!');
    Stream.WriteByte(ExtensionType());
}

void TGIFExtension::LoadFromStream(TGifStream& Stream) {
    uint8_t b[2];
    Stream.ReadExact(b, 2);
    if (b[0] != '!') throw GIFException("Invalid extension introducer");
    // This fires when the caller built an instance whose class does not match the label in the
    // stream.
    if (b[1] != ExtensionType()) throw GIFException("Internal error: Extension Instance does not match Extension Label");
}

// Peeks without consuming. It reads the label, then asks the current class to refine itself until
// it gets null or the same class, and seeks back to the start. For example, 0xFF gives the
// application class; its finder reads size 11 and "NETSCAPE2.0", which gives the loop class; the
// loop finder returns itself, so the loop ends.
const TGIFExtensionClass* TGIFExtension::FindExtension(TGifStream& Stream) {
    const size_t start = Stream.Position;
    const int label = Stream.ReadByte();
    if (label < 0) return nullptr;
    const TGIFExtensionClass* c = FindExtensionClass(uint8_t(label));
    while (c) {
        const TGIFExtensionClass* next = c->FindSubExtension(Stream);
        if (!next || next == c) break;
        c = next;
    }
    Stream.Seek(start);
    return c;
}

// ---- graphic control --------------------------------------------------------

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* AFrame) : TGIFExtension(AFrame) {
    // The first body byte is the block's own length field, which GIF fixes at 4 for graphic
    // control.
    Body[0] = 4;
    // Only the first graphic control extension registers with the frame; a later one exists but is
    // not the one the frame consults.
    if (Frame && !Frame->GraphicControlExtension) Frame->GraphicControlExtension = this;
}

// Clears the frame's transparency only if this block had it set, and unlinks only if the frame
// points to this block.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (!Frame) return;
    if (Transparent()) Frame->Transparent = false;
    if (Frame->GraphicControlExtension == this) Frame->GraphicControlExtension = nullptr;
}

void TGIFGraphicControlExtension::SetTransparent(bool Value) {
    // Bit 0 of the packed byte is the transparency flag, and the frame's copy is kept in step with
    // it.
    Body[1] = Value ? (Body[1] | 1) : (Body[1] & ~1);
    if (Frame) Frame->Transparent = Value;
}

// Checked against the frame's active table: with 16 colours, a value of 20 warns and becomes 0. An
// empty table accepts any value. The colour-table optimiser depends on this check when it remaps
// indices.
void TGIFGraphicControlExtension::SetTransparentColorIndex(uint8_t Value) {
    if (Frame) {
        const int32_t n = Frame->ActiveColorMap().Count;
        if (n > 0 && Value >= n) {
            Warning(1, "Invalid color index");
            Value = 0;
        }
    }
    Body[4] = Value;
}

void TGIFGraphicControlExtension::LoadFromStream(TGifStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    // A short read only warns, and the frame is marked transparent only when the whole body
    // arrived with the flag set.
    if (Stream.Read(Body.data(), Body.size()) < Body.size()) {
        Warning(1, sPrematureEnd);
    } else if (Body[1] & 1) {
        if (Frame) Frame->Transparent = true;
    }
}

void TGIFGraphicControlExtension::SaveToStream(TGifStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    Stream.Write(Body.data(), Body.size());
}

// ---- text and comment -------------------------------------------------------

TGIFTextExtension::TGIFTextExtension(TGIFSubImage* AFrame) : TGIFExtension(AFrame) { Body[0] = 12; }

// Reads the fixed 12-byte-header body, then all text sub-blocks into Text.
void TGIFTextExtension::LoadFromStream(TGifStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    Stream.ReadExact(Body.data(), Body.size());
    ReadBlocks(Stream, Text);
}

void TGIFTextExtension::SaveToStream(TGifStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    Stream.Write(Body.data(), Body.size());
    WriteText(Stream, Text);
}

// A comment has no fixed body: only sub-blocks.
void TGIFCommentExtension::LoadFromStream(TGifStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    ReadBlocks(Stream, Text);
}

void TGIFCommentExtension::SaveToStream(TGifStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    WriteText(Stream, Text);
}

// ---- application ------------------------------------------------------------

void TGIFApplicationExtension::LoadFromStream(TGifStream& Stream) {
    TGIFExtension::LoadFromStream(Stream);
    uint8_t size = 0;
    Stream.ReadExact(&size, 1);
    // A 10-byte identifier is zero-padded to 11 bytes. For anything longer, the first 11 bytes are
    // kept and the rest is skipped, so a size of 14 skips 3 bytes.
    if (size < 10) throw GIFException("Unsupported Application Extension block size");
    if (size == 10) {
        Stream.ReadExact(Identifier.data(), 10);
        Identifier[10] = 0;
    } else {
        Stream.ReadExact(Identifier.data(), 11);
        Stream.Skip(size_t(size) - 11);
    }
    LoadData(Stream);
}

// Always writes an 11-byte identifier, so one loaded with 10 bytes goes out with a zero as its
// last byte.
void TGIFApplicationExtension::SaveToStream(TGifStream& Stream) {
    TGIFExtension::SaveToStream(Stream);
    Stream.WriteByte(11);
    Stream.Write(Identifier.data(), 11);
    SaveData(Stream);
}

// Keeps the raw sub-blocks. Each stored block is at most 255 bytes and never empty, so WriteText
// writes back the same blocks.
void TGIFApplicationExtension::LoadData(TGifStream& Stream) { ReadBlocks(Stream, Blocks); }

void TGIFApplicationExtension::SaveData(TGifStream& Stream) { WriteText(Stream, Blocks); }

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* AFrame) : TGIFApplicationExtension(AFrame) {
    std::memcpy(Identifier.data(), "NETSCAPE2.0", 11);
}

// Each sub-block starts with an id whose low 3 bits select the payload: 1 gives a 16-bit
// little-endian loop count and 2 gives a 32-bit buffer size. Other ids, and any bytes left in a
// block, are skipped. For example, the block 3,1,5,0 sets Loops to 5.
void TGIFAppExtNSLoop::LoadData(TGifStream& Stream) {
    int n = Stream.ReadByte();
    // Running out of data counts as the terminator here and after each block.
    if (n < 0) n = 0;
    while (n != 0) {
        const int id = Stream.ReadByte();
        if (id < 0) throw GIFException(sPrematureEnd);
        int left = n - 1;
        uint8_t b[4];
        if ((id & 7) == 1) {
            // Throws when a block is too short for the payload its id promises.
            if (left < 2) throw GIFException("Invalid GIF data");
            Stream.ReadExact(b, 2);
            Loops = uint16_t(b[0] | (b[1] << 8));
            left -= 2;
        } else if ((id & 7) == 2) {
            if (left < 4) throw GIFException("Invalid GIF data");
            Stream.ReadExact(b, 4);
            BufferSize = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
            left -= 4;
        }
        Stream.Skip(size_t(left));
        n = Stream.ReadByte();
        if (n < 0) n = 0;
    }
}

void TGIFAppExtNSLoop::SaveData(TGifStream& Stream) {
    // Always writes the loop block. The buffer-size block is written only when it is nonzero,
    // followed by the terminator.
    const uint8_t loop[4] = {3, 1, uint8_t(Loops), uint8_t(Loops >> 8)};
    Stream.Write(loop, 4);
    if (BufferSize != 0) {
        const uint8_t buf[6] = {5, 2, uint8_t(BufferSize), uint8_t(BufferSize >> 8), uint8_t(BufferSize >> 16),
                                uint8_t(BufferSize >> 24)};
        Stream.Write(buf, 6);
    }
    Stream.WriteByte(0);
}

}  // namespace imaging
