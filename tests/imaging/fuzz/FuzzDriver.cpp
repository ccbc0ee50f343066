// Replays a fuzz target over its corpus and over a fixed number of mutated
// corpus entries (bit flips, byte changes, cuts, chunk-length changes), from a
// fixed starting value so every run is the same. Usage: driver <corpus> <runs>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// Recomputes the CRC of every whole chunk, so mutations reach past the checks.
void FixCrcs(std::string& s) {
    size_t pos = 8;
    while (pos + 12 <= s.size()) {
        uint32_t len = (uint8_t(s[pos]) << 24) | (uint8_t(s[pos + 1]) << 16) | (uint8_t(s[pos + 2]) << 8) |
                       uint8_t(s[pos + 3]);
        if (len > s.size() || pos + 12 + len > s.size()) break;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(s.data() + pos + 4), uInt(len + 4));
        for (int i = 0; i < 4; ++i) s[pos + 8 + len + i] = char(crc >> (24 - 8 * i));
        pos += 12 + len;
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <corpus> <runs>\n", argv[0]);
        return 2;
    }
    std::vector<std::string> corpus;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream f(e.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "empty corpus\n");
        return 2;
    }
    for (const auto& c : corpus) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    const long runs = std::atol(argv[2]);
    std::mt19937 rng(4242);
    for (long i = 0; i < runs; ++i) {
        std::string s = corpus[rng() % corpus.size()];
        const int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits && !s.empty(); ++k) {
            const size_t at = rng() % s.size();
            switch (rng() % 5) {
                case 0: s[at] = char(s[at] ^ (1 << (rng() % 8))); break;
                case 1: s[at] = char(rng()); break;
                case 2: s.resize(at); break;
                case 3: s.insert(at, std::string(1 + rng() % 8, char(rng()))); break;
                case 4: if (at + 4 <= s.size()) for (int b = 0; b < 4; ++b) s[at + b] = char(rng()); break;
            }
        }
        if (rng() % 2) FixCrcs(s);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::printf("%zu corpus entries, %ld mutated runs: clean\n", corpus.size(), runs);
    return 0;
}
