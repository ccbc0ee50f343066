// Replays a fuzz target over its corpus and over a fixed number of mutated
// corpus entries (bit flips, byte changes, cuts, inserted bytes and pieces of
// other entries), from a fixed starting value so every run is the same.
// Usage: driver <corpus folder> <runs>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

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
    for (const auto& c : corpus)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    const long runs = std::atol(argv[2]);
    const char special[] = {',', '"', '\r', '\n', '\t', '/', ':', ' ', '0', '9', '.', 'e'};
    std::mt19937 rng(1107);
    for (long i = 0; i < runs; ++i) {
        std::string s = corpus[rng() % corpus.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < edits && !s.empty(); ++k) {
            const size_t at = rng() % s.size();
            switch (rng() % 6) {
                case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
                case 1: s[at] = static_cast<char>(rng()); break;
                case 2: s[at] = special[rng() % sizeof special]; break;
                case 3: s.resize(at); break;
                case 4: s.insert(at, std::string(1 + rng() % 8, special[rng() % sizeof special])); break;
                case 5: {
                    const std::string& o = corpus[rng() % corpus.size()];
                    const size_t from = rng() % (o.size() + 1);
                    s.insert(at, o.substr(from, rng() % 64));
                    break;
                }
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::printf("%zu corpus entries, %ld mutated runs: clean\n", corpus.size(), runs);
    return 0;
}
