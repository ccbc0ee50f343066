// Decoding and encoding of 2000 x 2000 RGBA and palette pictures, ours against
// libpng in the same run; prints the speed ratios at the end.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/PngPicture.h"

namespace {

constexpr uint32_t Side = 2000;

// An uncompressed picture as handed to libpng. Colour type 6 is RGBA with 4 bytes per pixel, and
// any other type gets one byte per pixel.
struct TRaw {
    int ColorType, Channels;
    std::vector<std::vector<uint8_t>> Rows;
};

// Smooth gradients with some noise: compresses like a real picture.
TRaw MakeRaw(int colorType) {
    // Seed 11 makes each picture identical on every run. Rows hold Side * Channels bytes: 8000 for
    // RGBA and 2000 otherwise.
    TRaw r{colorType, colorType == 6 ? 4 : 1, {}};
    std::mt19937 rng(11);
    r.Rows.assign(Side, std::vector<uint8_t>(Side * size_t(r.Channels)));
    for (uint32_t y = 0; y < Side; ++y)
        for (uint32_t x = 0; x < Side; ++x) {
            uint8_t* p = r.Rows[y].data() + size_t(x) * r.Channels;
            const uint8_t noise = uint8_t(rng() % 8);
            if (colorType == 6) {
                // RGBA: red and green step every 8 pixels plus noise 0 to 7, blue follows the
                // diagonal, and alpha is 255 - (x*y mod 97). Pixel (10, 20) gets alpha 255 - 200
                // mod 97 = 249.
                p[0] = uint8_t(x / 8 + noise);
                p[1] = uint8_t(y / 8 + noise);
                p[2] = uint8_t((x + y) / 16);
                p[3] = uint8_t(255 - (x * y) % 97);
            } else {
                // Palette indexes change in 40-pixel tiles, and noise / 4 adds 0 or 1.
                p[0] = uint8_t(((x / 40) * 7 + (y / 40) * 3 + noise / 4) & 0xFF);
            }
        }
    return r;
}

// libpng errors surface as exceptions, and warnings are dropped.
void ErrorFn(png_structp, png_const_charp msg) { throw std::runtime_error(msg); }
void WarnFn(png_structp, png_const_charp) {}
void WriteFn(png_structp p, png_bytep d, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
}
void FlushFn(png_structp) {}
struct TSrc {
    const std::string* S;
    size_t Pos;
};
// Asking for bytes past the end ends in png_error, so ErrorFn throws.
void ReadFn(png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<TSrc*>(png_get_io_ptr(p));
    if (s->Pos + n > s->S->size()) png_error(p, "end");
    std::memcpy(out, s->S->data() + s->Pos, n);
    s->Pos += n;
}

// Writes 8-bit samples, no interlace, zlib level 7 and only the Sub filter. A palette picture gets
// a fixed 256-entry palette where entry i is (i, 255 - i, 3i mod 256).
std::string LibpngEncode(const TRaw& r) {
    std::string out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorFn, WarnFn);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(p, &out, WriteFn, FlushFn);
    png_set_IHDR(p, info, Side, Side, 8, r.ColorType, 0, 0, 0);
    png_set_compression_level(p, 7);
    png_set_filter(p, 0, PNG_FILTER_SUB);
    std::vector<png_color> pal(256);
    if (r.ColorType == 3) {
        for (int i = 0; i < 256; ++i) pal[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
        png_set_PLTE(p, info, pal.data(), 256);
    }
    png_write_info(p, info);
    for (const auto& row : r.Rows) png_write_row(p, row.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// Reads row by row into buffer, which is resized to rowbytes * Side and reused across calls. No
// transforms are set, so palette data stays as indexes.
void LibpngDecode(const std::string& file, std::vector<uint8_t>& buffer) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorFn, WarnFn);
    png_infop info = png_create_info_struct(p);
    TSrc src{&file, 0};
    png_set_read_fn(p, &src, ReadFn);
    png_read_info(p, info);
    const size_t rowBytes = png_get_rowbytes(p, info);
    buffer.resize(rowBytes * Side);
    for (uint32_t y = 0; y < Side; ++y) png_read_row(p, buffer.data() + rowBytes * y, nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
}

// Encodes each colour type once with libpng and caches the file. Both decoders and EncodeOurs read
// the same bytes.
const std::string& FileOf(int colorType) {
    static std::map<int, std::string> files;
    auto it = files.find(colorType);
    if (it == files.end()) it = files.emplace(colorType, LibpngEncode(MakeRaw(colorType))).first;
    return it->second;
}

void DecodeOurs(benchmark::State& state) {
    const std::string& file = FileOf(int(state.range(0)));
    for (auto _ : state) {
        imaging::TPngPicture png;
        png.LoadFromBytes(file);
        // Reading scanline 0 keeps the decode from being optimised away.
        benchmark::DoNotOptimize(png.Scanline(0));
    }
}
void DecodeLibpng(benchmark::State& state) {
    const std::string& file = FileOf(int(state.range(0)));
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        LibpngDecode(file, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
}
void EncodeOurs(benchmark::State& state) {
    imaging::TPngPicture png;
    // Our encoder starts from the picture decoded from libpng's file, so both encoders write the
    // same pixels. Only SaveToBytes is timed.
    png.LoadFromBytes(FileOf(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(png.SaveToBytes());
}
void EncodeLibpng(benchmark::State& state) {
    // libpng encodes from raw rows built once outside the timed loop.
    const TRaw raw = MakeRaw(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(LibpngEncode(raw));
}

// Arg 6 is RGBA and 3 is palette. The runs get names such as DecodeOurs/6, which main's table
// looks up.
BENCHMARK(DecodeOurs)->Arg(6)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeLibpng)->Arg(6)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOurs)->Arg(6)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeLibpng)->Arg(6)->Arg(3)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so the ratios can be printed.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* Label;
        const char* Ours;
        const char* Peer;
    } pairs[] = {
        {"decode RGBA", "DecodeOurs/6", "DecodeLibpng/6"},
        {"decode palette", "DecodeOurs/3", "DecodeLibpng/3"},
        {"encode RGBA", "EncodeOurs/6", "EncodeLibpng/6"},
        {"encode palette", "EncodeOurs/3", "EncodeLibpng/3"},
    };
    // The ratio is libpng's real time over ours: ours at 40 ms and libpng at 50 ms prints 1.25.
    std::printf("\nspeed relative to libpng (1.0 = same, above 1 = faster):\n");
    for (const auto& p : pairs) {
        auto a = reporter.Times.find(p.Ours), b = reporter.Times.find(p.Peer);
        if (a != reporter.Times.end() && b != reporter.Times.end() && a->second > 0)
            std::printf("  %-16s %.2f\n", p.Label, b->second / a->second);
    }
    benchmark::Shutdown();
    return 0;
}
