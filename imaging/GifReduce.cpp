// Colour reduction for GIF frames: fixed palettes, colour lookups,
// error-diffusion ditherers and an octree quantizer.
#include <algorithm>
#include <array>

#include "imaging/GifPicture.h"

namespace imaging {

namespace {

// The 20 colours every palette display keeps (10 at each end).
const std::array<TPaletteEntry, 20> kSystemColors = {{
    {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
}};

// Builds grey entries in the order given, so index i holds the i-th level. TMonochromeLookup
// relies on this order: it returns 0 for black and 1 for white, matching {0, 255}.
TPalette Entries(std::initializer_list<uint8_t> greys) {
    TPalette p;
    for (uint8_t g : greys) p.push_back({g, g, g, 4});
    return p;
}

// Copies all 20 system colours and marks each with flag value 4. Every other palette builder here
// uses the same flag.
TPalette SystemPalette() {
    TPalette p(kSystemColors.begin(), kSystemColors.end());
    for (auto& e : p) e.peFlags = 4;
    return p;
}

// System colours, the 216-colour cube and 20 greys between them.
TPalette HalftonePalette() {
    // Lays out the first 10 system colours, the 216 cube colours, 20 greys and the last 10 system
    // colours, 256 entries in all. The greys step by 255/21 with integer division, so i = 1 gives
    // 12 and i = 20 gives 242. Pure black and white are left out of the greys.
    const TPalette sys = SystemPalette(), cube = CreateWebSafePalette();
    TPalette p(sys.begin(), sys.begin() + 10);
    p.insert(p.end(), cube.begin(), cube.end());
    for (int i = 1; i <= 20; ++i) {
        const uint8_t g = uint8_t(i * 255 / 21);
        p.push_back({g, g, g, 4});
    }
    p.insert(p.end(), sys.begin() + 10, sys.end());
    return p;
}

// ---- octree -----------------------------------------------------------------

struct TOctreeNode {
    // A leaf holds running channel sums and a pixel count, from which Collect derives the average
    // colour. Next links inner nodes of the same depth into that depth's Reducible list.
    bool Leaf = false;
    uint32_t PixelCount = 0;
    uint64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
    TOctreeNode* Next = nullptr;
    std::array<std::unique_ptr<TOctreeNode>, 8> Child;
};

// An added colour descends one level per bit, from the top bit down, to depth ColorBits, where a
// leaf accumulates it. Whenever leaves outnumber MaxColors, Reduce folds the deepest reducible
// inner node into a single leaf.
class TColorQuantizer {
public:
    TColorQuantizer(int32_t AMaxColors, int32_t AColorBits) : MaxColors(AMaxColors), ColorBits(AColorBits) {}

    // Adding a pixel can create at most one new leaf. The loop still repeats Reduce until the leaf
    // count is no more than MaxColors.
    void Add(uint8_t r, uint8_t g, uint8_t b) {
        AddColor(Tree, r, g, b, 0);
        while (LeafCount > MaxColors) Reduce();
    }

    // Collect visits children in index order 0..7. The palette therefore follows the tree's bit
    // layout, not the order in which colours first appeared.
    void Colors(TPalette& out) const { Collect(Tree.get(), out); }

private:
    // A new inner node is pushed at the head of Reducible[level], so Reduce takes the most
    // recently created node of a depth first.
    void AddColor(std::unique_ptr<TOctreeNode>& node, uint8_t r, uint8_t g, uint8_t b, int32_t level) {
        if (!node) {
            node = std::make_unique<TOctreeNode>();
            if (level == ColorBits) {
                node->Leaf = true;
                ++LeafCount;
            } else {
                node->Next = Reducible[size_t(level)];
                Reducible[size_t(level)] = node.get();
            }
        }
        if (node->Leaf) {
            ++node->PixelCount;
            node->RedSum += r, node->GreenSum += g, node->BlueSum += b;
            return;
        }
        const int shift = 7 - level;
        // The child index is built from bit (7 - level) of red, green and blue, which become bits
        // 2, 1 and 0. For r=200, g=100, b=50 at level 0, the top bits are 1, 0, 0, giving child 4.
        const int i = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
        AddColor(node->Child[size_t(i)], r, g, b, level + 1);
    }

    void Reduce() {
        // Starts at the deepest inner level, ColorBits - 1, and walks up to the first level whose
        // list is not empty. If even level 0 has no node, nothing is merged.
        int32_t level = ColorBits - 1;
        while (level > 0 && !Reducible[size_t(level)]) --level;
        TOctreeNode* node = Reducible[size_t(level)];
        if (!node) return;
        Reducible[size_t(level)] = node->Next;
        int32_t children = 0;
        for (auto& c : node->Child)
            if (c) {
                node->RedSum += c->RedSum, node->GreenSum += c->GreenSum, node->BlueSum += c->BlueSum;
                node->PixelCount += c->PixelCount;
                c.reset();
                ++children;
            }
        node->Leaf = true;
        // The children's sums and counts fold into the node and the children are freed. The leaf
        // count drops by children - 1 because one leaf replaces them, so three children lower it
        // by 2.
        LeafCount -= children - 1;
    }

    static void Collect(const TOctreeNode* node, TPalette& out) {
        if (!node) return;
        if (node->Leaf) {
            // A leaf with no pixels yields black instead of dividing by zero.
            if (node->PixelCount == 0) {
                out.push_back({0, 0, 0, 4});
            } else {
                // Averages by integer division: red sums of 301 over 2 pixels give 150.
                out.push_back({uint8_t(node->RedSum / node->PixelCount), uint8_t(node->GreenSum / node->PixelCount),
                               uint8_t(node->BlueSum / node->PixelCount), 4});
            }
            return;
        }
        for (const auto& c : node->Child) Collect(c.get(), out);
    }

    std::unique_ptr<TOctreeNode> Tree;
    int32_t LeafCount = 0;
    // One list head per depth. The 9 slots cover levels 0 through 8, enough for ColorBits after it
    // is clamped to 1..8.
    std::array<TOctreeNode*, 9> Reducible{};
    int32_t MaxColors, ColorBits;
};

}  // namespace

TPalette CreateWebSafePalette() {
    TPalette p;
    // Six levels per channel at steps of 51 (0, 51, ..., 255), with red varying slowest. Entry
    // index is therefore r*36 + g*6 + b, the index TNetscapeColorLookup returns.
    p.reserve(216);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) p.push_back({uint8_t(r * 51), uint8_t(g * 51), uint8_t(b * 51), 4});
    return p;
}

// Builds the octree from every pixel in row order. Both the tree shape and which nodes get merged
// depend on this visiting order.
TPalette CreateOptimizedPalette(const QImage& Bitmap, int32_t Colors, int32_t ColorBits, bool WithSystemColors) {
    const QImage src = Bitmap.convertToFormat(QImage::Format_RGB888);
    // With system colours, 236 found colours plus the 20 system colours make 256 entries. Without
    // them, the requested count is clamped to 1..256.
    const int32_t wanted = WithSystemColors ? 236 : std::clamp(Colors, 1, 256);
    TColorQuantizer q(wanted, std::clamp(ColorBits, 1, 8));
    for (int y = 0; y < src.height(); ++y) {
        const uchar* row = src.constScanLine(y);
        for (int x = 0; x < src.width(); ++x) q.Add(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    TPalette found;
    q.Colors(found);
    // Pads with black or truncates to exactly the wanted count. This keeps the system colours at
    // fixed indices 0..9 and 246..255 when they are added.
    found.resize(size_t(wanted), TPaletteEntry{0, 0, 0, 4});
    if (!WithSystemColors) return found;
    const TPalette sys = SystemPalette();
    TPalette p(sys.begin(), sys.begin() + 10);
    p.insert(p.end(), found.begin(), found.end());
    p.insert(p.end(), sys.begin() + 10, sys.end());
    return p;
}

// ---- lookups ----------------------------------------------------------------

uint8_t TNetscapeColorLookup::Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    // Adding 3 before dividing by 51 maps each channel to a level 0..5. For example, 47 gives
    // 50/51 = 0, 48 gives 51/51 = 1, and 255 gives 258/51 = 5.
    const int r = (Red + 3) / 51, g = (Green + 3) / 51, b = (Blue + 3) / 51;
    R = uint8_t(r * 51), G = uint8_t(g * 51), B = uint8_t(b * 51);
    return uint8_t(r * 36 + g * 6 + b);
}

uint8_t TGrayScaleLookup::Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    // The weights 77 + 150 + 29 sum to 256, so the shift by 8 divides by the total. The result is
    // both the grey level and the index, matching method 5's palette where entry i is grey i.
    const uint8_t v = uint8_t((Red * 77 + Green * 150 + Blue * 29) >> 8);
    R = G = B = v;
    return v;
}

uint8_t TMonochromeLookup::Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    // Compares the same weighted sum, unshifted, against a fixed threshold. Index 0 is black and
    // index 1 is white.
    if (Red * 77 + Green * 150 + Blue * 29 < 32513) {
        R = G = B = 0;
        return 0;
    }
    R = G = B = 255;
    return 1;
}

// Keeps at most the first 256 entries, since the returned index is a byte. Colors receives that
// count, so an empty palette yields 0, which ReduceBitmapColors treats as failure.
TSlowColorLookup::TSlowColorLookup(const TPalette& Palette)
    : TColorLookup(int32_t(std::min<size_t>(Palette.size(), 256))),
      FPalette(Palette.begin(), Palette.begin() + std::min<ptrdiff_t>(ptrdiff_t(Palette.size()), 256)) {}

uint8_t TSlowColorLookup::Lookup(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    // Linear search by squared RGB distance. The start value exceeds any real distance (at most
    // 3*255*255 = 195075), and the strict < keeps the lowest index on ties.
    int best = 0, bestDist = 1 << 30;
    for (size_t i = 0; i < FPalette.size(); ++i) {
        const int dr = FPalette[i].peRed - Red, dg = FPalette[i].peGreen - Green, db = FPalette[i].peBlue - Blue;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
            bestDist = d;
            best = int(i);
        }
    }
    if (FPalette.empty()) {
        R = G = B = 0;
        return 0;
    }
    R = FPalette[size_t(best)].peRed, G = FPalette[size_t(best)].peGreen, B = FPalette[size_t(best)].peBlue;
    return uint8_t(best);
}

// ---- ditherers --------------------------------------------------------------

uint8_t TDitherEngine::Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G, uint8_t& B) {
    // The plain engine diffuses no error: it only steps Column in Direction and quantizes the
    // colour as given.
    Column += Direction;
    return Lookup.Lookup(Red, Green, Blue, R, G, B);
}

void TDitherEngine::NextLine() {
    // Rows alternate direction: each new row starts at 0 when going right or at Width - 1 when
    // going left. The pixel loops that read Column stop once it leaves 0..Width-1.
    Direction = -Direction;
    Column = Direction > 0 ? 0 : Width - 1;
}

TErrorDiffusionDitherer::TErrorDiffusionDitherer(int32_t AWidth, TColorLookup& ALookup, int32_t ADivisor,
                                                 std::vector<TWeight> AKernel)
    : TDitherEngine(AWidth, ALookup), Divisor(ADivisor), Kernel(std::move(AKernel)) {
    // Reach is the largest sideways offset and Rows the number of rows the kernel touches,
    // including the current one. Floyd-Steinberg gives Reach 1 and Rows 2.
    for (const TWeight& w : Kernel) {
        Reach = std::max(Reach, std::abs(w.Offset));
        Rows = std::max(Rows, w.Row + 1);
    }
    // Each error row holds three channel accumulators per column, plus Reach padding columns at
    // each end. Offsets past the left or right edge then land in padding instead of out of range.
    Errors.assign(size_t(Rows), std::vector<int32_t>(size_t(Width + 2 * Reach) * 3, 0));
}

uint8_t TErrorDiffusionDitherer::Dither(uint8_t Red, uint8_t Green, uint8_t Blue, uint8_t& R, uint8_t& G,
                                        uint8_t& B) {
    const size_t at = size_t(Column + Reach) * 3;
    const uint8_t in[3] = {Red, Green, Blue};
    uint8_t v[3];
    for (int c = 0; c < 3; ++c) {
        // Accumulators hold weighted sums still scaled by Divisor, and adding Divisor/2 before
        // dividing rounds the result. For Floyd-Steinberg, a red error of 16 on the left neighbour
        // adds 16*7 = 112, and this pixel gets (112 + 8)/16 = 7.
        const int32_t value = in[c] + (Errors[0][at + size_t(c)] + Divisor / 2) / Divisor;
        v[c] = uint8_t(std::clamp(value, 0, 255));
    }
    const uint8_t index = Lookup.Lookup(v[0], v[1], v[2], R, G, B);
    // Error is measured from the clamped value, so overshoot removed by clamping is not passed on.
    const int32_t err[3] = {v[0] - R, v[1] - G, v[2] - B};
    for (const TWeight& w : Kernel) {
        // Multiplying the offset by Direction mirrors the kernel on right-to-left rows, so error
        // always flows toward pixels not yet visited.
        const size_t to = size_t(Column + Direction * w.Offset + Reach) * 3;
        std::vector<int32_t>& row = Errors[size_t(w.Row)];
        for (int c = 0; c < 3; ++c) row[to + size_t(c)] += err[c] * w.Weight;
    }
    Column += Direction;
    return index;
}

void TErrorDiffusionDitherer::NextLine() {
    // Rotates the rows: the finished current row is zeroed and reused as the farthest row, and row
    // 1 becomes current. The base class then flips direction.
    std::vector<int32_t> oldest = std::move(Errors.front());
    Errors.erase(Errors.begin());
    std::fill(oldest.begin(), oldest.end(), 0);
    Errors.push_back(std::move(oldest));
    TDitherEngine::NextLine();
}

std::unique_ptr<TDitherEngine> CreateDitherer(int32_t DitherMode, int32_t Width, TColorLookup& Lookup) {
    using W = TErrorDiffusionDitherer::TWeight;
    // Mode 0 gives an engine without diffusion, and modes 1 to 6 build error-diffusion kernels.
    // Each kernel's weights sum to its divisor (e.g. 7+3+5+1 = 16), so all of a pixel's error is
    // passed on. Other modes yield nullptr, which ReduceBitmapColors rules out by checking
    // DitherMode first.
    switch (DitherMode) {
        case 0:
            return std::make_unique<TDitherEngine>(Width, Lookup);
        case 1:  // Floyd-Steinberg
            // Entries are {row ahead, column offset, weight}. Here 7/16 goes to the right, then 3,
            // 5 and 1 sixteenths go below-left, below and below-right.
            return std::make_unique<TErrorDiffusionDitherer>(
                Width, Lookup, 16, std::vector<W>{{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}});
        case 2:  // Stucki
            return std::make_unique<TErrorDiffusionDitherer>(
                Width, Lookup, 42,
                std::vector<W>{{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                               {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}});
        case 3:  // Sierra
            return std::make_unique<TErrorDiffusionDitherer>(
                Width, Lookup, 32,
                std::vector<W>{{0, 1, 5}, {0, 2, 3}, {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
                               {2, -1, 2}, {2, 0, 3}, {2, 1, 2}});
        case 4:  // Jarvis, Judice and Ninke
            return std::make_unique<TErrorDiffusionDitherer>(
                Width, Lookup, 48,
                std::vector<W>{{0, 1, 7}, {0, 2, 5}, {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                               {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}});
        case 5:  // Stevenson and Arce
            return std::make_unique<TErrorDiffusionDitherer>(
                Width, Lookup, 200,
                std::vector<W>{{0, 2, 32}, {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16}, {2, -2, 12},
                               {2, 0, 26}, {2, 2, 12}, {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}});
        case 6:  // Burkes
            return std::make_unique<TErrorDiffusionDitherer>(
                Width, Lookup, 32,
                std::vector<W>{{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}});
    }
    return nullptr;
}

// ---- reduction --------------------------------------------------------------

QImage ReduceBitmapColors(const QImage& Bitmap, int32_t Method, int32_t DitherMode, int32_t Bits,
                          const TPalette& Palette) {
    // Method 0 only converts to 24-bit RGB. It runs before the checks, so a null input is passed
    // to convertToFormat as well.
    if (Method == 0) return Bitmap.convertToFormat(QImage::Format_RGB888);
    if (Method < 0 || Method > 9 || DitherMode < 0 || DitherMode > 6 || Bitmap.isNull()) return QImage();
    const QImage src = Bitmap.convertToFormat(QImage::Format_RGB888);
    TPalette palette;
    std::unique_ptr<TColorLookup> lookup;
    switch (Method) {
        case 1: palette = SystemPalette(); break;
        case 2: palette = HalftonePalette(); break;
        case 3: palette = Entries({0, 128, 192, 255}); break;
        case 4:
            palette = Entries({0, 255});
            lookup = std::make_unique<TMonochromeLookup>();
            break;
        case 5: {
            for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 4});
            lookup = std::make_unique<TGrayScaleLookup>();
            break;
        }
        case 6:
            palette = CreateWebSafePalette();
            lookup = std::make_unique<TNetscapeColorLookup>();
            break;
        // Bits is clamped to 1..8, giving 2^Bits colours; Bits 4 gives a 16-colour optimized
        // palette.
        case 7: palette = CreateOptimizedPalette(src, 1 << std::clamp(Bits, 1, 8), 8, false); break;
        case 8: palette = CreateOptimizedPalette(src, 236, 8, true); break;
        // Uses the caller's palette. If it is empty, the lookup reports zero colours and a null
        // image is returned below.
        case 9: palette = Palette; break;
    }
    // Methods without a dedicated lookup use the nearest-colour search over the palette.
    if (!lookup) lookup = std::make_unique<TSlowColorLookup>(palette);
    if (lookup->Colors == 0) return QImage();
    std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(DitherMode, src.width(), *lookup);
    QImage result(src.width(), src.height(), QImage::Format_Indexed8);
    // The table is padded to 256 with black, and entries beyond 256 are dropped, matching the
    // lookup's cap.
    QList<QRgb> table(256, qRgb(0, 0, 0));
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
        table[qsizetype(i)] = qRgb(palette[i].peRed, palette[i].peGreen, palette[i].peBlue);
    result.setColorTable(table);
    for (int y = 0; y < src.height(); ++y) {
        const uchar* in = src.constScanLine(y);
        uchar* out = result.scanLine(y);
        // The ditherer chooses the order of x: each Dither call moves Column, and the loop ends
        // when Column leaves the row. NextLine then resets Column for the next row.
        for (int x = ditherer->Column; x >= 0 && x < src.width(); x = ditherer->Column) {
            uint8_t r, g, b;
            out[x] = ditherer->Dither(in[3 * x], in[3 * x + 1], in[3 * x + 2], r, g, b);
        }
        ditherer->NextLine();
    }
    return result;
}

}  // namespace imaging
