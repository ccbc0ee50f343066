// Replays a fuzz target over its corpus and over a fixed number of mutated
// corpus entries (bit flips, byte changes, cuts, inserted bytes, overwritten
// words and pieces of other entries), from a fixed starting value so every
// run is the same. Usage: driver <corpus folder> <runs>
//
// A target may define either hook below to steer the mutations:
//   std::string_view FuzzDriverSpecialBytes();  bytes its format gives meaning
//                                               to (separators, quotes, digits)
//   void FuzzDriverFixUp(std::string& Input);   repairs checks (checksums) so
//                                               mutations reach past them; it
//                                               runs on half of the inputs
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

std::string_view FuzzDriverSpecialBytes() __attribute__((weak));
void FuzzDriverFixUp(std::string& Input) __attribute__((weak));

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
    const std::string_view special = FuzzDriverSpecialBytes ? FuzzDriverSpecialBytes() : std::string_view();
    std::mt19937 rng(1107);
    auto someByte = [&]() -> char {
        return special.empty() || rng() % 2 ? static_cast<char>(rng()) : special[rng() % special.size()];
    };
    for (long i = 0; i < runs; ++i) {
        std::string s = corpus[rng() % corpus.size()];
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < edits && !s.empty(); ++k) {
            const size_t at = rng() % s.size();
            switch (rng() % 6) {
                case 0: s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8))); break;
                case 1: s[at] = someByte(); break;
                case 2: s.resize(at); break;
                case 3: s.insert(at, std::string(1 + rng() % 8, someByte())); break;
                case 4:
                    for (size_t b = at; b < at + 4 && b < s.size(); ++b) s[b] = static_cast<char>(rng());
                    break;
                case 5: {
                    const std::string& o = corpus[rng() % corpus.size()];
                    const size_t from = rng() % (o.size() + 1);
                    s.insert(at, o.substr(from, rng() % 64));
                    break;
                }
            }
        }
        if (FuzzDriverFixUp && rng() % 2) FuzzDriverFixUp(s);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::printf("%zu corpus entries, %ld mutated runs: clean\n", corpus.size(), runs);
    return 0;
}
