// GIF decoding speed: a 1000 x 1000 animation of 100 frames, decoded by our
// codec and by giflib in the same run.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "imaging/GifPicture.h"

namespace {

// 100 frames of 1000 x 1000 over a 256-colour table: shifted bands with
// noise, so every frame has runs and changes as real animations do.
const std::string& Animation() {
    // Built once on the first call and shared by both decoders, so encoding stays outside the
    // timed loops. Seed 42 makes the file identical on every run.
    static const std::string bytes = [] {
        imaging::TGifPicture gif;
        std::mt19937 rng(42);
        for (int i = 0; i < 256; ++i)
            gif.Header.ColorMap.Add(imaging::RGBColor(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
        for (int f = 0; f < 100; ++f) {
            auto frame = std::make_unique<imaging::TGIFSubImage>(&gif);
            // raw keeps access to the frame after its ownership moves into gif. The frame is then
            // sized and filled through that pointer.
            imaging::TGIFSubImage* raw = frame.get();
            gif.Add(std::move(frame));
            raw->SetBounds(0, 0, 1000, 1000);
            for (int y = 0; y < 1000; ++y) {
                uint8_t* row = raw->ScanLine(y);
                for (int x = 0; x < 1000; ++x)
                    row[x] = rng() % 8 == 0 ? uint8_t(rng()) : uint8_t(((x + f * 7) / 13 + (y / 17) * 5) & 0xFF);
            }
        }
        return gif.SaveToBytes();
    }();
    return bytes;
}

struct TReader {
    const std::string* Data;
    size_t Pos;
};

// giflib's input callback. It copies up to len bytes from Pos and advances. Near the end it
// returns fewer bytes, down to 0, and giflib treats that as a short read.
int ReadMem(GifFileType* gif, GifByteType* buf, int len) {
    auto* r = static_cast<TReader*>(gif->UserData);
    const size_t n = std::min(size_t(len), r->Data->size() - r->Pos);
    std::memcpy(buf, r->Data->data() + r->Pos, n);
    r->Pos += n;
    return int(n);
}

void DecodeOurs(benchmark::State& state) {
    const std::string& file = Animation();
    // Each iteration decodes the whole file into a fresh picture. Reading the 100th frame's data
    // keeps the decode from being optimised away. The rate counts the file's bytes.
    for (auto _ : state) {
        imaging::TGifPicture gif;
        gif.LoadFromBytes(file);
        benchmark::DoNotOptimize(gif.Images[99]->Data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void DecodeGiflib(benchmark::State& state) {
    const std::string& file = Animation();
    for (auto _ : state) {
        // The reader restarts at offset 0 each iteration. DGifSlurp decodes every frame into
        // SavedImages, the same work our decoder does.
        TReader r{&file, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&r, ReadMem, &err);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[99].RasterBits);
        DGifCloseFile(gif, &err);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

BENCHMARK(DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeGiflib)->Unit(benchmark::kMillisecond);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Stores the processor time per iteration in milliseconds, the unit set at registration.
        for (const auto& r : runs) Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // ratio = peer time / our time (above 1: ours is faster; goal >= 0.8).
    std::printf("\n%-6s %10s %10s %7s\n", "row", "ours", "peer", "ratio");
    // Ratio example: ours at 50 ms and giflib at 60 ms prints 1.20. Nothing prints when either run
    // is missing or our time is zero.
    auto a = reporter.Times.find("DecodeOurs"), b = reporter.Times.find("DecodeGiflib");
    if (a != reporter.Times.end() && b != reporter.Times.end() && a->second > 0)
        std::printf("%-6s %8.1fms %8.1fms %7.2f\n", "GIF", a->second, b->second, b->second / a->second);
    benchmark::Shutdown();
    return 0;
}
