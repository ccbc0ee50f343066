// Choice of the word products' form.
#include "mpint/MpWords.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mpint::detail {

namespace {
// Starts on; only SetWordAssemblyEnabled changes it. Relaxed order is enough because no other data
// is published with this lone flag.
std::atomic<bool> GWordAssemblyEnabled{true};
}  // namespace

bool CpuHasMulxAdx64() {
#if defined(__x86_64__)
    // Probed once, on the first call; the local static's initialiser runs only once even when
    // threads race to it.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ((b >> 8) & 1) != 0 && ((b >> 19) & 1) != 0;  // BMI2, ADX
    }();
    return has;
#else
    return false;
#endif
}

// Unlike CpuHasMulxAdx64, nothing is cached, so each call runs cpuid and xgetbv again.
bool CpuHasAvx512(uint32_t Leaf7Ebx) {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The extensions are usable only when the system saves their registers, so that is checked
    // before the feature bits.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !((c >> 27) & 1)) return false;  // OSXSAVE
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xE6) != 0xE6) return false;  // SSE, AVX, mask and upper ZMM state
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & Leaf7Ebx) == Leaf7Ebx;
#else
    (void)Leaf7Ebx;
    return false;
#endif
}

void SetWordAssemblyEnabled(bool Enabled) { GWordAssemblyEnabled.store(Enabled, std::memory_order_relaxed); }

// The processor test comes first, so the flag is read only on a processor that has the
// instructions.
bool WordAssemblyChosen() { return CpuHasMulxAdx64() && GWordAssemblyEnabled.load(std::memory_order_relaxed); }

}  // namespace mpint::detail
