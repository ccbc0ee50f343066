#include "crypto/CxArc4.h"

#include <cstdio>
#include <cstring>

namespace crypto {

namespace {

const char* Oid(int32_t) { return "1.2.840.113549.1.3.4"; }

const TCipherClassRec kTARC4 = {"TARC4", TCipher::ClassRef(), false, 1, cmOFB, 4, "ARC4", -1, -1, -1,
                                Oid, nullptr, detail::NewCipher<TARC4>, sizeof(TARC4)};

}  // namespace

TCipherClass TARC4::ClassRef() { return &kTARC4; }

void RegisterArc4() { RegisterCipherClass(TARC4::ClassRef()); }

TARC4::~TARC4() { TARC4::CleanUp(); }

void TARC4::CleanUp() {
    SecureWipe(FS, sizeof FS);
    FI = FJ = 0;
}

void TARC4::SetUp(const void* Key, int32_t Count, int32_t) {
    // There is no schedule for an empty key: refused, never run on zeros.
    if (Count <= 0) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "ARC4: Invalid key size - %d", int(Count));
        throw platform::Exception(msg);
    }
    const auto* k = static_cast<const uint8_t*>(Key);
    const uint32_t l = uint32_t(Count > 256 ? 256 : Count);
    for (uint32_t i = 0; i < 256; ++i) FS[i] = uint8_t(i);
    uint32_t j = 0, ki = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t a = FS[i];
        j = (j + a + k[ki]) & 255;
        if (++ki == l) ki = 0;
        FS[i] = FS[j];
        FS[j] = uint8_t(a);
    }
    FI = FJ = 0;
}

namespace {

// One step of the generator: the keystream byte.
inline uint32_t Arc4Step(uint8_t* s, uint32_t& i, uint32_t& j) {
    i = (i + 1) & 255;
    const uint32_t a = s[i];
    j = (j + a) & 255;
    const uint32_t b = s[j];
    s[i] = uint8_t(b);
    s[j] = uint8_t(a);
    return s[(a + b) & 255];
}

}  // namespace

namespace detail {

void Arc4Portable(uint8_t* s, uint32_t& I, uint32_t& J, uint8_t* P, size_t Count) {
    uint32_t i = I, j = J;
    size_t n = 0;
    // Eight keystream bytes gathered into one word: one load and one store
    // of the data per eight steps. While the next eight values of i do not
    // wrap, they are fixed offsets from one pointer.
    for (; Count - n >= 8; n += 8) {
        uint64_t k = 0;
        if (i <= 247) {
            uint8_t* q = s + i + 1;
#pragma GCC unroll 8
            for (int b = 0; b < 8; ++b) {
                const uint32_t a = q[b];
                j = (j + a) & 255;
                const uint32_t c = s[j];
                q[b] = uint8_t(c);
                s[j] = uint8_t(a);
                k |= uint64_t(s[(a + c) & 255]) << (8 * b);
            }
            i += 8;
        } else {
            for (int b = 0; b < 8; ++b) k |= uint64_t(Arc4Step(s, i, j)) << (8 * b);
        }
        uint64_t d;
        std::memcpy(&d, P + n, 8);
        d ^= k;
        std::memcpy(P + n, &d, 8);
    }
    for (; n < Count; ++n) P[n] ^= uint8_t(Arc4Step(s, i, j));
    I = i;
    J = j;
}

}  // namespace detail

namespace {

#if defined(__x86_64__)
// The same eight steps as the portable loop, for i + 8 below 256, written out
// so that each step is eight instructions: byte additions keep j and a + b
// reduced mod 256 (their upper bits stay zero),
// and the keystream byte is dropped into the low byte of k, then rotated.
#define ARC4_STEP(off)                  \
    "movzbl " #off "(%[q]), %k[a]\n\t"  \
    "addb %b[a], %b[j]\n\t"             \
    "movzbl (%[s],%[j]), %k[c]\n\t"     \
    "movb %b[a], (%[s],%[j])\n\t"       \
    "movb %b[c], " #off "(%[q])\n\t"    \
    "addb %b[c], %b[a]\n\t"             \
    "movb (%[s],%[a]), %b[k]\n\t"       \
    "rorq $8, %[k]\n\t"

inline uint64_t Arc4Eight(uint8_t* s, uint8_t* q, uint64_t& j) {
    uint64_t k = 0, a, c;
    asm volatile(ARC4_STEP(0) ARC4_STEP(1) ARC4_STEP(2) ARC4_STEP(3) ARC4_STEP(4) ARC4_STEP(5) ARC4_STEP(6)
                     ARC4_STEP(7)
                 : [j] "+r"(j), [k] "+r"(k), [a] "=&r"(a), [c] "=&r"(c)
                 : [s] "r"(s), [q] "r"(q)
                 : "cc", "memory");
    return k;
}
#undef ARC4_STEP
#endif

}  // namespace

void TARC4::Crypt(uint8_t* P, int32_t Count) {
    if (Count <= 0) return;
    uint32_t i = FI, j = FJ;
    size_t n = 0;
#if defined(__x86_64__)
    uint64_t jj = j;
    for (; size_t(Count) - n >= 8; n += 8) {
        uint64_t k = 0;
        if (i <= 247) {
            k = Arc4Eight(FS, FS + i + 1, jj);
            i += 8;
        } else {
            uint32_t j32 = uint32_t(jj);
            for (int b = 0; b < 8; ++b) k |= uint64_t(Arc4Step(FS, i, j32)) << (8 * b);
            jj = j32;
        }
        uint64_t d;
        std::memcpy(&d, P + n, 8);
        d ^= k;
        std::memcpy(P + n, &d, 8);
    }
    j = uint32_t(jj);
#endif
    detail::Arc4Portable(FS, i, j, P + n, size_t(Count) - n);
    FI = uint8_t(i);
    FJ = uint8_t(j);
}

std::string TARC4::GetVector() const { return std::string(reinterpret_cast<const char*>(FS), sizeof FS); }

void TARC4::SetVector(const std::string& Value) {
    if (Value.size() < 256) throw platform::Exception("The vector for ARC4 must be a 256 byte permutation.");
    std::memcpy(FS, Value.data(), 256);
    FI = FJ = 0;
}

void TARC4::DoCreateClone(const TCipher& Source) {
    LockInstance();
    auto* src = dynamic_cast<const TARC4*>(&Source);
    if (!src) {
        TCipher::DoCreateClone(Source);
        return;
    }
    std::memcpy(FS, src->FS, sizeof FS);
    FI = src->FI;
    FJ = src->FJ;
}

}  // namespace crypto
