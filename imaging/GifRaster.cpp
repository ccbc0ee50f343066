// GIF raster codecs: the LZW decoder that turns a frame's code stream into
// colour indexes, the LZW encoder with its hashed string table, and the
// run-length encoder whose output any LZW decoder reads.
#include <algorithm>
#include <cstring>

#include "imaging/GifPicture.h"

namespace imaging {

namespace {

// Decodes and encodes GIF frame rasters. DecodeRaster reads the minimum code size and scans the
// sub-blocks ahead to bound how many pixels the data could give. It then fills the raster with the
// transparent index or zero and runs a TRasterDecoder, which pulls variable-width codes across
// sub-blocks and expands them into the raster in row or four-pass interlace order.
// TGIFEncoder::Encode writes the code size byte, sets the shared code state and calls the
// subclass's Compress. It then emits the end code, flushes the partial sub-block and writes the
// zero terminator. Both encoders take pixels from NextPixel; TLZWEncoder builds strings in a hash
// table, while TRLEEncoder emits only codes for runs of one pixel, tracking the table a decoder
// would build.
constexpr int32_t kTableSize = 4096;
// Each hash entry packs a 20-bit key in its top bits and a 12-bit code in its low bits; all ones
// marks a free slot.
constexpr int32_t kHashSize = 8009;

// Pixels that `dataBytes` bytes of code stream can give at most: codes take
// at least `codeBits` bits each, and the k-th code after a clear stands for
// at most k pixels (never more than the table holds).
uint64_t MostPixelsFrom(uint64_t dataBytes, int32_t codeBits) {
    // For example, 100 bytes at 3 bits per code give 266 codes, so at most 266 * 267 / 2 = 35511
    // pixels.
    const uint64_t codes = dataBytes * 8 / uint64_t(std::max(codeBits, 1));
    if (codes <= uint64_t(kTableSize)) return codes * (codes + 1) / 2;
    // Past the first 4096 codes, each further code adds at most a full table's worth of pixels.
    return uint64_t(kTableSize) * (kTableSize + 1) / 2 + (codes - kTableSize) * kTableSize;
}

class TRasterDecoder {
public:
    // With minCodeSize 8, Clear is 256, EOI is 257, codes start at 9 bits, the width grows when
    // entry 512 is reached, and entry 258 is the first free one. The table itself is not set up
    // here; Fresh makes the first ReadCode return Clear, so ResetTable runs before any code is
    // used.
    TRasterDecoder(TGIFSubImage& frame, TGifStream& stream, int32_t minCodeSize)
        : Frame(frame), S(stream), B(minCodeSize) {
        Clear = 1 << B;
        EOI = Clear + 1;
        CodeSize = B + 1;
        Limit = Clear * 2;
        NextFree = Clear + 2;
    }

    // Decodes into the raster; the stream ends after the terminator
    // sub-block (or at the end of the data).
    void Run() {
        uint8_t* const raster = Frame.Data.data();
        const int32_t width = Frame.Width, height = Frame.Height;
        const size_t total = size_t(width) * height;
        const bool interlaced = Frame.Interlaced();
        size_t written = 0;
        int32_t row = 0, col = 0, step = 8, pass = 0;
        // Clamps n to the pixels still missing, so surplus data is dropped. When interlaced, rows
        // fill one at a time: passes start at rows 4, 2 and 1 after the first, with steps 8, 8, 4
        // and 2. The inner while skips any pass that has no rows in a short frame.
        auto put = [&](const uint8_t* p, size_t n) {
            n = std::min(n, total - written);
            written += n;
            if (!interlaced) {
                std::memcpy(raster + written - n, p, n);
                return;
            }
            while (n > 0) {
                const size_t k = std::min<size_t>(n, size_t(width - col));
                std::memcpy(raster + size_t(row) * width + col, p, k);
                p += k, n -= k, col += int32_t(k);
                if (col == width) {
                    col = 0;
                    row += step;
                    while (row >= height && pass < 4) {
                        if (pass > 0) step /= 2;
                        ++pass;
                        row = step / 2;
                    }
                }
            }
        };
        bool ended = false;
        try {
            while (written < total) {
                int32_t code = ReadCode();
                if (code < 0) break;
                // Repeated clears are passed over. The first code after them must be a root,
                // written as one pixel that becomes both First and Old with no new table entry.
                if (code == Clear) {
                    ResetTable();
                    do code = ReadCode();
                    while (code == Clear);
                    if (code < 0) break;
                    if (code == EOI) {
                        ended = true;
                        SkipToTerminator();
                        break;
                    }
                    if (code > EOI) throw GIFException("Invalid LZW code");
                    First = Old = code;
                    const uint8_t px = uint8_t(code);
                    put(&px, 1);
                    continue;
                }
                if (code == EOI) {
                    ended = true;
                    SkipToTerminator();
                    break;
                }
                // Code equal to NextFree is the case where the string is Old's string plus its own
                // first pixel, which is First.
                if (code > NextFree) throw GIFException("Invalid LZW code");
                const int32_t incoming = code;
                // Length gives the string's size before it is walked, so the fast path knows in
                // advance whether it fits.
                const size_t length = code == NextFree ? size_t(Length[Old]) + 1 : Length[code];
                if (!interlaced && length <= total - written) {
                    // The whole string fits: written in place from its end.
                    uint8_t* p = raster + written + length - 1;
                    if (code == NextFree) {
                        *p-- = uint8_t(First);
                        code = Old;
                    }
                    // Every entry's prefix is a lower code, so the chain ends.
                    while (code >= Clear) {
                        *p-- = Suffix[code];
                        code = Prefix[code];
                    }
                    First = Suffix[code];
                    *p = uint8_t(First);
                    written += length;
                } else {
                    // Stack is filled from its end backwards. The checks throw on a chain too long
                    // for the stack or an entry that is its own prefix, instead of overrunning or
                    // looping.
                    int32_t top = kTableSize + 1;
                    if (code == NextFree) {
                        Stack[--top] = uint8_t(First);
                        code = Old;
                    }
                    while (code >= Clear) {
                        if (top <= 1 || Prefix[code] == code) throw GIFException("Circular decoder table entry");
                        Stack[--top] = Suffix[code];
                        code = Prefix[code];
                    }
                    First = Suffix[code];
                    Stack[--top] = uint8_t(First);
                    put(Stack + top, size_t(kTableSize + 1 - top));
                }
                // The new entry is Old's string plus the first pixel of this string. Once 4096
                // entries exist, none are added and codes stay at 12 bits. With B = 8 the width
                // grows at 512, 1024 and 2048, ending at 12 bits with Limit 4096.
                if (NextFree < kTableSize) {
                    Prefix[NextFree] = uint16_t(Old);
                    Suffix[NextFree] = uint8_t(First);
                    Length[NextFree] = uint16_t(Length[Old] + 1);
                    ++NextFree;
                    if (NextFree >= Limit && Limit <= kTableSize - 1) {
                        Limit *= 2;
                        ++CodeSize;
                    }
                }
                // The code as read is kept, since the chain walk above has overwritten code.
                Old = incoming;
            }
        } catch (...) {
            SkipToTerminator();
            throw;
        }
        if (ended) return;
        // Done without ended means ReadCode met the terminator before the raster was full.
        if (Done) {
            // The code stream ran out before its end code: one more code
            // is asked for, as a reader that wants the end code would.
            ReadCode();
            return;
        }
        // The raster is complete: anything that follows up to the
        // terminator (the end code, or stray data) is passed over.
        SkipToTerminator();
    }

private:
    // Roots stand for themselves with length 1. The Clear and EOI slots and all higher entries get
    // length 0.
    void ResetTable() {
        for (int32_t i = 0; i < Clear; ++i) {
            Prefix[i] = 0;
            Suffix[i] = uint8_t(i);
            Length[i] = 1;
        }
        std::memset(Prefix + Clear, 0, sizeof(Prefix[0]) * size_t(kTableSize - Clear));
        std::memset(Suffix + Clear, 0, size_t(kTableSize - Clear));
        std::memset(Length + Clear, 0, sizeof(Length[0]) * size_t(kTableSize - Clear));
        CodeSize = B + 1;
        Limit = Clear * 2;
        NextFree = Clear + 2;
    }

    // Reads sub-block lengths and skips their bytes until a zero length or no byte. Done makes
    // this run once and stops ReadCode after the bits it already holds.
    void SkipToTerminator() {
        if (Done) return;
        Done = true;
        for (;;) {
            const int n = S.ReadByte();
            if (n <= 0) return;
            S.Skip(size_t(n));
        }
    }

    // The next code, its bits taken least significant first across any
    // number of sub-blocks; -1 when the data has run out.
    int32_t ReadCode() {
        // The first call yields a Clear that is not in the data, so the table is set up even if
        // the stream does not start with one.
        if (Fresh) {
            Fresh = false;
            return Clear;
        }
        while (BitCount < CodeSize) {
            if (BlockLeft == 0) {
                if (Done) {
                    // The warning is given only when no bits are left; a partial code is dropped
                    // with -1.
                    if (BitCount == 0) Frame.Warning(1, "Decoder bit buffer under-run");
                    return -1;
                }
                int n = S.ReadByte();
                if (n < 0) return -1;
                if (n > 0 && S.Remaining() < size_t(n)) {
                    Frame.Warning(1, "Premature end of data");
                    n = int(S.Remaining() % 256);
                }
                if (n == 0) {
                    Done = true;
                    continue;
                }
                // Block points into the stream's data, and the stream is moved past the whole
                // sub-block at once; its bytes are then taken through the pointer.
                Block = reinterpret_cast<const uint8_t*>(S.Data.data()) + S.Position;
                S.Skip(size_t(n));
                BlockLeft = n;
            }
            // Whole bytes while they fit in the bit buffer.
            while (BlockLeft > 0 && BitCount <= 24) {
                BitBuf |= uint32_t(*Block++) << BitCount;
                BitCount += 8;
                --BlockLeft;
            }
        }
        // For example, a CodeSize of 9 masks the low 9 bits with 0x1FF.
        const int32_t code = int32_t(BitBuf & ((1u << CodeSize) - 1));
        BitBuf >>= CodeSize;
        BitCount -= CodeSize;
        return code;
    }

    TGIFSubImage& Frame;
    TGifStream& S;
    // First is the first pixel of the string last expanded; Old is the code read before the
    // current one.
    int32_t B, Clear, EOI, CodeSize, Limit, NextFree, First = 0, Old = 0;
    uint16_t Prefix[kTableSize] = {};
    uint8_t Suffix[kTableSize] = {};
    uint16_t Length[kTableSize] = {};  // pixels of each code's string
    uint8_t Stack[kTableSize + 1] = {};
    uint32_t BitBuf = 0;
    int32_t BitCount = 0;
    const uint8_t* Block = nullptr;
    int32_t BlockLeft = 0;
    // Done marks that the terminator sub-block was read or skipped; Fresh marks that no code has
    // been read yet.
    bool Done = false, Fresh = true;
};

}  // namespace

void DecodeRaster(TGIFSubImage& Frame, TGifStream& Stream) {
    const size_t pixels = size_t(Frame.Width) * Frame.Height;
    const int b = Stream.ReadByte();
    // A size above 11 would need codes wider than 12 bits. ReadByte gives a negative value when no
    // byte is left.
    if (b > 11) throw GIFException("Invalid LZW minimum code size");
    // The raster is reserved only when the code stream that follows could
    // describe it (small frames are always allowed: a short stream leaves
    // the rest at the fill value).
    size_t dataBytes = 0;
    if (b >= 0) {
        size_t pos = Stream.Position;
        // Stream.Position is not moved here. Payload bytes are summed, and a last block cut short
        // counts only the bytes present.
        while (pos < Stream.Size()) {
            const size_t n = uint8_t(Stream.Data[pos]);
            if (n == 0) break;
            dataBytes += std::min(n, Stream.Size() - pos - 1);
            pos += n + 1;
        }
    }
    // Frames of 65536 pixels or fewer pass unchecked. Larger ones are rejected before the raster
    // is allocated when the data could not cover them.
    if (pixels > 65536 && pixels > MostPixelsFrom(dataBytes, b + 1)) throw GIFException("Premature end of data");
    Frame.Data.assign(pixels, Frame.Transparent ? Frame.TransparentIndex() : 0);
    // Without a code size byte, the raster keeps its fill value.
    if (b < 0) return;
    // The decoder's arrays come to about 24 KB and are held on the heap here.
    auto decoder = std::make_unique<TRasterDecoder>(Frame, Stream, b);
    decoder->Run();
}

// ---- encoders -------------------------------------------------------------

void TGIFEncoder::Encode(TGifStream& AStream, int32_t ABitsPerPixel, int32_t AColorCount, const uint8_t* ARaster,
                         bool AInterlaced, int32_t AHeight, int32_t AWidth) {
    Stream = &AStream;
    ColorCount = AColorCount;
    Raster = ARaster;
    IsInterlaced = AInterlaced;
    Height = AHeight;
    Width = AWidth;
    // GIF codes need at least 2 root bits. For BitsPerPixel 2, ClearCode is 4, EOFCode 5, BaseCode
    // 6, codes start at 3 bits and MaxCode is 7.
    BitsPerPixel = std::max(ABitsPerPixel, 2);
    Stream->WriteByte(uint8_t(BitsPerPixel));
    InitialBitsPerCode = BitsPerCode = BitsPerPixel + 1;
    ClearCode = 1 << BitsPerPixel;
    EOFCode = ClearCode + 1;
    BaseCode = ClearCode + 2;
    MaxCode = (1 << BitsPerCode) - 1;
    BitBuffer = 0;
    BitCount = 0;
    ClearFlag = false;
    Pixel = Raster;
    // RunLeft counts the pixels left in the current row when interlaced, or in the whole image
    // otherwise.
    RunLeft = IsInterlaced ? Width : Width * Height;
    Row = 0;
    Pass = 0;
    // Block[0] is kept for the sub-block's length byte.
    Block.assign(1, '\0');
    // Without a raster or with an empty size, only the end code is written. It goes through the
    // base Output, so no subclass width change follows.
    if (Raster && Width >= 1 && Height >= 1) Compress();
    TGIFEncoder::Output(EOFCode);
    FlushBits();
    Stream->WriteByte(0);
}

void TGIFEncoder::FlushBits() {
    if (Block.size() > 1) {
        // The length byte holds the bytes after it, at most 255 since put flushes at 256.
        Block[0] = char(Block.size() - 1);
        Stream->Write(Block.data(), Block.size());
        Block.assign(1, '\0');
    }
}

void TGIFEncoder::Output(int32_t Code) {
    // Codes are packed least significant bit first, the order ReadCode takes them in.
    BitBuffer |= uint32_t(Code) << BitCount;
    BitCount += BitsPerCode;
    auto put = [&](uint8_t b) {
        Block.push_back(char(b));
        if (Block.size() == 256) FlushBits();
    };
    while (BitCount >= 8) {
        put(uint8_t(BitBuffer));
        BitBuffer >>= 8;
        BitCount -= 8;
    }
    // After the end code, any leftover bits are padded out to a whole byte.
    if (Code == EOFCode && BitCount > 0) {
        put(uint8_t(BitBuffer));
        BitBuffer = 0;
        BitCount = 0;
    }
}

// Returns -1 once every pixel has been given, and throws on an index outside the colour table.
// After the last row of pass 3, RunLeft stays 0, so the next call ends the stream.
int32_t TGIFEncoder::NextPixel() {
    if (RunLeft <= 0) return -1;
    const int32_t p = *Pixel;
    if (p >= ColorCount) throw GIFException("Color not in color table");
    ++Pixel;
    if (--RunLeft > 0 || !IsInterlaced) return p;
    // Next row of the interlace walk.
    static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    Row += step[Pass];
    while (Row >= Height) {
        if (++Pass > 3) return p;
        Row = start[Pass];
    }
    RunLeft = Width;
    Pixel = Raster + size_t(Row) * Width;
    return p;
}

void TLZWEncoder::Output(int32_t Code) {
    TGIFEncoder::Output(Code);
    // ClearFlag is set before the clear code is sent, so that code goes out at the current width
    // and the width resets after it. Otherwise the width grows once FreeEntry passes MaxCode.
    if (FreeEntry > MaxCode || ClearFlag) {
        if (ClearFlag) {
            BitsPerCode = InitialBitsPerCode;
            MaxCode = (1 << BitsPerCode) - 1;
            ClearFlag = false;
        } else {
            ++BitsPerCode;
            MaxCode = BitsPerCode == 12 ? kTableSize : (1 << BitsPerCode) - 1;
        }
    }
}

void TLZWEncoder::Clear() {
    ClearFlag = true;
    Output(ClearCode);
    std::fill(HashTable.begin(), HashTable.end(), 0xFFFFFFFFu);
    FreeEntry = ClearCode + 2;
}

void TLZWEncoder::Compress() {
    HashTable.assign(kHashSize, 0xFFFFFFFFu);
    FreeEntry = ClearCode + 2;
    Clear();
    int32_t prefix = NextPixel();
    for (int32_t p = NextPixel(); p >= 0; p = NextPixel()) {
        // The prefix code takes up to 12 bits and the pixel 8, so the key fits in 20 bits.
        const uint32_t key = (uint32_t(prefix) << 8) | uint32_t(p);
        // For example, prefix 5 and pixel 3 give key 1283, and 80 ^ 1283 = 1363 is the first slot.
        int32_t slot = int32_t(((key >> 4) ^ key) % kHashSize);
        // Doubling modulo 8009 visits only half of the slots: a probe run
        // that found neither the key nor a free slot starts a new table.
        bool full = false;
        for (int32_t probes = 0;; ++probes) {
            if (probes == kHashSize) {
                full = true;
                break;
            }
            const uint32_t e = HashTable[size_t(slot)];
            if ((e >> 12) == 0xFFFFF) break;
            if ((e >> 12) == key) break;
            // Slot 0 maps to 8008, since doubling would leave it at 0.
            slot = slot == 0 ? kHashSize - 1 : (2 * slot) % kHashSize;
        }
        const uint32_t e = full ? 0xFFFFFFFFu : HashTable[size_t(slot)];
        // A match extends the current string by p, and no code is written.
        if (!full && (e >> 12) == key) {
            prefix = int32_t(e & 0xFFF);
            continue;
        }
        // No match: the prefix's code is written and p starts a new string. The new string goes
        // into the free slot found, unless the probe ran out or FreeEntry has reached 4095, which
        // starts a new table.
        Output(prefix);
        prefix = p;
        if (full || FreeEntry >= kTableSize - 1) {
            Clear();
        } else {
            HashTable[size_t(slot)] = (key << 12) | uint32_t(FreeEntry);
            ++FreeEntry;
        }
    }
    // The string still pending when the pixels end is written last.
    Output(prefix);
}

// ---- run-length encoder ---------------------------------------------------

void TRLEEncoder::Output(int32_t Code) { TGIFEncoder::Output(Code); }

// Sends a clear and resets the code width, the width and clear thresholds and OutCount, the count
// of codes since the clear. TableMax 0 means no run strings are known.
void TRLEEncoder::Clear() {
    TGIFEncoder::Output(ClearCode);
    BitsPerCode = InitialBitsPerCode;
    BumpPoint = InitialBumpPoint;
    ClearPoint = InitialClearPoint;
    OutCount = 0;
    TableMax = 0;
    JustCleared = true;
}

// Each code after a clear makes a decoder add an entry, except the first. With BitsPerPixel 8,
// BumpPoint starts at 255: after 255 codes the decoder's next entry is 512, so the width grows to
// 10 bits and the next bump is at 767.
void TRLEEncoder::PlainOutput(int32_t Code) {
    JustCleared = false;
    TGIFEncoder::Output(Code);
    ++OutCount;
    if (OutCount >= BumpPoint) {
        ++BitsPerCode;
        BumpPoint += 1 << (BitsPerCode - 1);
    }
    if (OutCount >= ClearPoint) Clear();
}

// Counts the codes that send Count pixels of one run starting from a clear, where the k-th code
// covers k pixels. Whole blocks of NRepCodes codes cover NRepCodes(NRepCodes+1)/2 pixels each. The
// rest needs the smallest n with n(n+1)/2 >= Count; for Count 10, n is 4.
int32_t TRLEEncoder::ComputeTriangleCount(int32_t Count, int32_t NRepCodes) const {
    const int32_t perRep = NRepCodes * (NRepCodes + 1) / 2;
    int32_t cost = 0;
    while (Count >= perRep) {
        cost += NRepCodes;
        Count -= perRep;
    }
    if (Count > 0) {
        // Integer square root by Newton's method, then adjusted.
        int32_t n = Count, x = Count;
        if (x > 1) {
            x = (x + 1) / 2;
            while (x < n) {
                n = x;
                x = (x + Count / x) / 2;
            }
        }
        while (n * (n + 1) >= 2 * Count) --n;
        while (n * (n + 1) < 2 * Count) ++n;
        cost += n;
    }
    return cost;
}

// Sends RunPixel, then BaseCode for 2 pixels, BaseCode + 1 for 3, and so on; a decoder builds each
// of these as a new entry. A short remainder uses one pixel or the entry of that length.
// ClearPoint is raised while the run is sent, so no clear falls in the middle of it.
void TRLEEncoder::FlushFromClear(int32_t Count) {
    ClearPoint = MaxOutput;
    TablePixel = RunPixel;
    int32_t n = 1;
    while (Count > 0) {
        if (n == 1) {
            TableMax = 1;
            PlainOutput(RunPixel);
            --Count;
        } else if (Count >= n) {
            TableMax = n;
            PlainOutput(BaseCode + n - 2);
            Count -= n;
        } else if (Count == 1) {
            ++TableMax;
            PlainOutput(RunPixel);
            Count = 0;
        } else {
            ++TableMax;
            PlainOutput(BaseCode + Count - 2);
            Count = 0;
        }
        // OutCount 0 means PlainOutput has just cleared, so the build restarts from a single
        // pixel.
        n = OutCount == 0 ? 1 : n + 1;
    }
    ClearPoint = InitialClearPoint;
    if (OutCount >= ClearPoint) Clear();
}

// Repeats the longest run entry, TableMax pixels long, and sends any leftover with a shorter one.
// If that needs more codes than fit, the repeats are capped and the leftover is counted as a fresh
// build. When clearing and building costs fewer codes, that is done instead. For Count 10 and
// TableMax 3 this takes 4 codes against 5, so the table is used.
void TRLEEncoder::FlushWithTable(int32_t Count) {
    int32_t repMax = Count / TableMax;
    int32_t leftover = Count % TableMax;
    int32_t repLeft = leftover ? 1 : 0;
    if (OutCount + repMax + repLeft > MaxOutput) {
        repMax = MaxOutput - OutCount;
        leftover = Count - repMax * TableMax;
        repLeft = 1 + ComputeTriangleCount(leftover, MaxOutput);
    }
    if (1 + ComputeTriangleCount(Count, MaxOutput) < repMax + repLeft) {
        Clear();
        FlushFromClear(Count);
        return;
    }
    ClearPoint = MaxOutput;
    for (; repMax > 0; --repMax) PlainOutput(BaseCode + TableMax - 2);
    if (leftover) {
        if (JustCleared)
            FlushFromClear(leftover);
        else if (leftover == 1)
            PlainOutput(RunPixel);
        else
            PlainOutput(BaseCode + leftover - 2);
    }
    ClearPoint = InitialClearPoint;
    if (OutCount >= ClearPoint) Clear();
}

// A run of one pixel is sent as that pixel. When the table holds no run of this pixel, clearing
// and building is weighed against plain pixels. For a run of 10, 1 + 4 = 5 codes beats 10, so the
// encoder clears.
void TRLEEncoder::FlushRun() {
    if (RunCount == 1) {
        PlainOutput(RunPixel);
    } else if (JustCleared) {
        FlushFromClear(RunCount);
    } else if (TableMax < 2 || TablePixel != RunPixel) {
        if (1 + ComputeTriangleCount(RunCount, MaxOutput) < RunCount) {
            Clear();
            FlushFromClear(RunCount);
        } else {
            for (int32_t i = 0; i < RunCount; ++i) PlainOutput(RunPixel);
        }
    } else {
        FlushWithTable(RunCount);
    }
    RunCount = 0;
}

// MaxOutput is how many codes can follow a clear before the table fills; with BitsPerPixel 8,
// BaseCode is 258 and MaxOutput is 3837. Palettes of up to 3 bits clear after 9 codes.
void TRLEEncoder::Compress() {
    InitialBumpPoint = ClearCode - 1;
    InitialClearPoint = BitsPerPixel <= 3 ? 9 : ClearCode - 2;
    MaxOutput = kTableSize - 1 - BaseCode;
    RunPixel = -1;
    RunCount = 0;
    Clear();
    for (int32_t p = NextPixel(); p >= 0; p = NextPixel()) {
        // A change of pixel ends the current run, which is sent before the new one starts.
        if (RunCount > 0 && p != RunPixel) FlushRun();
        if (p == RunPixel) {
            ++RunCount;
        } else {
            RunPixel = p;
            RunCount = 1;
        }
    }
    if (RunCount > 0) FlushRun();
}

}  // namespace imaging
