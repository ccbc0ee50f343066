// Linked into every libFuzzer target: libFuzzer's own mutations, followed on
// every other input by the target's FuzzDriverFixUp where it has one, so
// mutated inputs get past checksums as they do in the replay driver.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" size_t LLVMFuzzerMutate(uint8_t* Data, size_t Size, size_t MaxSize);
void FuzzDriverFixUp(std::string& Input) __attribute__((weak));

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* Data, size_t Size, size_t MaxSize, unsigned int Seed) {
    Size = LLVMFuzzerMutate(Data, Size, MaxSize);
    if (FuzzDriverFixUp && Seed % 2) {
        std::string s(reinterpret_cast<const char*>(Data), Size);
        FuzzDriverFixUp(s);
        if (s.size() <= MaxSize) {
            std::memcpy(Data, s.data(), s.size());
            Size = s.size();
        }
    }
    return Size;
}
