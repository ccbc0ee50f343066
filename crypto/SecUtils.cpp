// Secure wipe, the byte and word helpers of the cipher loops, page locking,
// the processor-instruction switch and secret keys.
#include "crypto/SecUtils.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace crypto {

namespace {

// Copies through memcpy, so the pointers need no alignment; values come in the machine's byte
// order, which makes no difference to XOR.
inline uint32_t Load32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) noexcept { std::memcpy(p, &v, 4); }
inline uint64_t Load64(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store64(uint8_t* p, uint64_t v) noexcept { std::memcpy(p, &v, 8); }

}  // namespace

void SecureWipe(void* Buf, int32_t Count) noexcept {
    // A null buffer is left alone as well.
    if (!Buf || Count <= 0) return;
    static const uint8_t kPasses[4] = {0xFF, 0xAA, 0x55, 0x00};
    for (uint8_t b : kPasses) {
        std::memset(Buf, b, size_t(Count));
        // The empty statement may read all memory through Buf, so no pass
        // can be dropped or merged with the next.
        __asm__ __volatile__("" : : "r"(Buf) : "memory");
    }
}

// Works eight bytes at a time, then four, then single bytes: 13 bytes take one 8-byte step, one
// 4-byte step and one single byte.
void XorBytes(void* Dst, const void* Src, int32_t Count) noexcept {
    auto* d = static_cast<uint8_t*>(Dst);
    auto* s = static_cast<const uint8_t*>(Src);
    int32_t i = 0;
    for (; Count - i >= 8; i += 8) Store64(d + i, Load64(d + i) ^ Load64(s + i));
    for (; Count - i >= 4; i += 4) Store32(d + i, Load32(d + i) ^ Load32(s + i));
    for (; i < Count; ++i) d[i] ^= s[i];
}

void XorBytesSave(void* A, const void* B, void* Save, int32_t Count) noexcept {
    auto* a = static_cast<uint8_t*>(A);
    auto* b = static_cast<const uint8_t*>(B);
    auto* sv = static_cast<uint8_t*>(Save);
    int32_t i = 0;
    // Both inputs of a step are loaded before Save is written, which is why B and Save may share a
    // buffer.
    for (; Count - i >= 4; i += 4) {
        uint32_t av = Load32(a + i), bv = Load32(b + i);
        Store32(sv + i, av);
        Store32(a + i, av ^ bv);
    }
    for (; i < Count; ++i) {
        uint8_t av = a[i], bv = b[i];
        sv[i] = av;
        a[i] = av ^ bv;
    }
}

void XorBytesCopy(void* A, const void* B, void* Dst, int32_t Count) noexcept {
    auto* a = static_cast<uint8_t*>(A);
    auto* b = static_cast<const uint8_t*>(B);
    auto* d = static_cast<uint8_t*>(Dst);
    int32_t i = 0;
    for (; Count - i >= 4; i += 4) {
        uint32_t v = Load32(a + i) ^ Load32(b + i);
        Store32(a + i, v);
        Store32(d + i, v);
    }
    for (; i < Count; ++i) {
        uint8_t v = a[i] ^ b[i];
        a[i] = v;
        d[i] = v;
    }
}

void XorAbcUnchain(void* A, void* B, const void* C, void* D, int32_t Count) noexcept {
    auto* a = static_cast<uint8_t*>(A);
    auto* b = static_cast<uint8_t*>(B);
    auto* c = static_cast<const uint8_t*>(C);
    auto* d = static_cast<uint8_t*>(D);
    int32_t i = 0;
    // Old A and B xor D are read before any store, so the three writes use only the previous
    // values of A, B and D.
    for (; Count - i >= 4; i += 4) {
        uint32_t av = Load32(a + i);
        uint32_t bv = Load32(b + i) ^ Load32(d + i);
        Store32(b + i, bv);
        Store32(a + i, bv ^ Load32(c + i));
        Store32(d + i, av);
    }
    for (; i < Count; ++i) {
        uint8_t av = a[i];
        uint8_t bv = b[i] ^ d[i];
        b[i] = bv;
        a[i] = bv ^ c[i];
        d[i] = av;
    }
}

void XorDWordPairs(void* Dst, const void* Src, int32_t WordCount) noexcept {
    auto* d = static_cast<uint8_t*>(Dst);
    auto* s = static_cast<const uint8_t*>(Src);
    // Steps over two words, 8 bytes, at a time; an odd last word is left as it is, so 5 words get
    // two steps covering 4.
    for (int32_t i = 0; WordCount - i >= 2; i += 2)
        Store64(d + 4 * size_t(i), Load64(d + 4 * size_t(i)) ^ Load64(s + 4 * size_t(i)));
}

void Xor64(void* Dst, const void* Src) noexcept {
    auto* d = static_cast<uint8_t*>(Dst);
    Store64(d, Load64(d) ^ Load64(static_cast<const uint8_t*>(Src)));
}

void Xor128(void* Dst, const void* Src) noexcept {
    auto* d = static_cast<uint8_t*>(Dst);
    auto* s = static_cast<const uint8_t*>(Src);
    Store64(d, Load64(d) ^ Load64(s));
    Store64(d + 8, Load64(d + 8) ^ Load64(s + 8));
}

namespace {
// Adds n little-endian 32-bit words, carrying from word 0 upward. A word 0 of FFFFFFFF plus 1
// becomes 0 and carries 1 into word 1; the carry out of the last word is lost.
void AddWords(uint8_t* d, const uint8_t* s, int n) noexcept {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        // Words are little-endian by definition, whatever the machine.
        uint32_t dv = uint32_t(d[4 * i]) | uint32_t(d[4 * i + 1]) << 8 | uint32_t(d[4 * i + 2]) << 16 |
                      uint32_t(d[4 * i + 3]) << 24;
        uint32_t sv = uint32_t(s[4 * i]) | uint32_t(s[4 * i + 1]) << 8 | uint32_t(s[4 * i + 2]) << 16 |
                      uint32_t(s[4 * i + 3]) << 24;
        uint64_t sum = uint64_t(dv) + sv + carry;
        carry = sum >> 32;
        uint32_t r = uint32_t(sum);
        d[4 * i] = uint8_t(r);
        d[4 * i + 1] = uint8_t(r >> 8);
        d[4 * i + 2] = uint8_t(r >> 16);
        d[4 * i + 3] = uint8_t(r >> 24);
    }
}
}  // namespace

void Add64(void* Dst, const void* Src) noexcept {
    AddWords(static_cast<uint8_t*>(Dst), static_cast<const uint8_t*>(Src), 2);
}

void Add128(void* Dst, const void* Src) noexcept {
    AddWords(static_cast<uint8_t*>(Dst), static_cast<const uint8_t*>(Src), 4);
}

void IncCounterBE(void* Counter, int32_t WordCount) noexcept {
    auto* c = static_cast<uint8_t*>(Counter);
    // Works from the last byte, the least significant one, and stops at the first byte that did
    // not wrap: 00 FF becomes 01 00. All-FF bytes wrap to zero, and a WordCount of 0 does nothing.
    for (int32_t i = WordCount * 4 - 1; i >= 0; --i) {
        if (++c[i] != 0) return;
    }
}

int32_t CheckedCount(int64_t N, const char* What) {
    if (N < 0 || N > INT32_MAX) throw platform::Exception(std::string(What) + ": Length out of range");
    return int32_t(N);
}

bool LockMemory(const void* Addr, size_t Size) noexcept {
    // A null address or a zero size returns false without calling mlock.
    if (!Addr || !Size) return false;
    return mlock(Addr, Size) == 0;
}

void UnlockMemory(const void* Addr, size_t Size) noexcept {
    if (!Addr || !Size) return;
    (void)munlock(Addr, Size);
}

namespace {
// Starts switched on. Relaxed order suffices because it is a lone flag that guards no other data
// in this file.
std::atomic<bool> GCpuCryptoEnabled{true};
}

// Checks for AES, SSE4.1 and SSSE3 on x86 builds; on any other build it returns false.
bool CpuCryptoSupported() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

// Reports only the switch, not whether the processor supports the instructions.
bool CpuCryptoEnabled() noexcept { return GCpuCryptoEnabled.load(std::memory_order_relaxed); }

void SetCpuCryptoEnabled(bool Enabled) noexcept { GCpuCryptoEnabled.store(Enabled, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// TSecretKey

TSecretKey::TSecretKey(std::string AlgorithmName) : FAlgorithmName(std::move(AlgorithmName)) {}

TSecretKey::~TSecretKey() { CleanUp(); }

// Wipes before freeing and resets the pointer and the length, so calling it twice or on an empty
// key does nothing more.
void TSecretKey::CleanUp() noexcept {
    if (FKey) {
        SecureWipe(FKey, FKeyLen);
        delete[] FKey;
    }
    FKey = nullptr;
    FKeyLen = 0;
}

ISecretKeyRef TSecretKey::CreateStr(const void* Buf, int32_t Len) {
    // A negative Len with a null Buf gives an empty key; otherwise strlen measures the bytes and
    // CheckedCount rejects lengths beyond 32 bits.
    if (Len < 0)
        Len = Buf ? CheckedCount(int64_t(std::strlen(static_cast<const char*>(Buf))), "TSecretKey.CreateStr") : 0;
    auto* k = new TSecretKey();
    ISecretKeyRef r(k);
    k->SetKey(Buf, Len, 0);
    return r;
}

ISecretKeyRef TSecretKey::CreateBMPStr(const char16_t* Str, int32_t Len) {
    if (Len < 0) {
        Len = 0;
        if (Str)
            while (Str[Len] != 0 && Len < INT32_MAX) ++Len;
    }
    // Length in bytes: 3 units take (3+1)*2 = 8, and the check runs before anything is written.
    const int32_t bytes = CheckedCount((int64_t(Len) + 1) * 2, "TSecretKey.CreateBMPStr");
    auto* k = new TSecretKey();
    ISecretKeyRef r(k);
    k->SetLength(bytes);
    uint8_t* p = k->FKey;
    for (int32_t i = 0; i < Len; ++i) {
        // High byte first: the unit 0x1234 is stored as 12 34.
        p[2 * i] = uint8_t(Str[i] >> 8);
        p[2 * i + 1] = uint8_t(Str[i]);
    }
    // The terminating zero unit, whatever the caller's buffer holds there.
    p[2 * Len] = 0;
    p[2 * Len + 1] = 0;
    return r;
}

void TSecretKey::SetLength(int32_t N) {
    CleanUp();
    // The vector size is reset, and the new buffer's bytes are left uninitialised; CreateBMPStr
    // and SetKeyStr write every byte.
    FVectorSize = 0;
    if (N > 0) {
        FKey = new uint8_t[size_t(N)];
        FKeyLen = N;
    }
}

void TSecretKey::SetKey(const void* Buf, int32_t Len, int32_t VectorSize) {
    // A negative length gives an empty key.
    if (Len < 0) Len = 0;
    // The new bytes are copied before the old buffer goes, so that a key may
    // be set from (a part of) its own buffer.
    uint8_t* fresh = Len > 0 ? new uint8_t[size_t(Len)] : nullptr;
    if (Len > 0) std::memcpy(fresh, Buf, size_t(Len));
    CleanUp();
    FKey = fresh;
    FKeyLen = Len;
    FVectorSize = VectorSize;
}

namespace {
// The sum is taken in 64 bits so that a large Pos plus Len cannot wrap: Pos 10 with 6 bytes fits a
// 16-byte key, while 7 bytes do not.
bool InRange(int32_t Pos, int64_t Len, int32_t KeyLen) { return Pos >= 0 && int64_t(Pos) + Len <= KeyLen; }
}  // namespace

void TSecretKey::AddTruncKeyAt(const ISecretKey* Other, int32_t Pos, uint8_t Carry) {
    if (!Other) return;
    int32_t n = Other->KeyLen();
    if (!InRange(Pos, n, FKeyLen)) throw platform::Exception("TSecretKey.AddTruncKeyAt: Access Violation");
    const uint8_t* o = Other->KeyBytes();
    unsigned carry = Carry;
    // Adds Other as a big-endian number into the bytes at Pos. It runs from the last byte
    // backwards, with Carry entering there, and drops the carry out of the first byte. Bytes 01 FF
    // plus 00 01 give 02 00.
    for (int32_t i = n - 1; i >= 0; --i) {
        unsigned sum = carry + FKey[Pos + i] + o[i];
        FKey[Pos + i] = uint8_t(sum);
        carry = sum >> 8;
    }
}

void TSecretKey::SetKeyAt(const ISecretKey* Other, int32_t Pos) {
    if (!Other) return;
    int32_t n = Other->KeyLen();
    if (!InRange(Pos, n, FKeyLen)) throw platform::Exception("TSecretKey.SetKeyAt: Access Violation");
    // memmove, because Other may be this key and the ranges may overlap.
    if (n > 0) std::memmove(FKey + Pos, Other->Key(), size_t(n));
}

void TSecretKey::SetKeyStr(const std::string& S, bool AsBMP) {
    if (!AsBMP) {
        SetKey(S.data(), CheckedCount(int64_t(S.size()), "TSecretKey.SetKeyStr"), 0);
        return;
    }
    const int32_t bytes = CheckedCount((int64_t(S.size()) + 1) * 2, "TSecretKey.SetKeyStr");
    // n equals S.size(). Each character becomes a zero byte followed by the character, so "ab"
    // becomes 00 'a' 00 'b' 00 00.
    const int32_t n = bytes / 2 - 1;
    SetLength(bytes);
    for (int32_t i = 0; i < n; ++i) {
        FKey[2 * i] = 0;
        FKey[2 * i + 1] = uint8_t(S[size_t(i)]);
    }
    FKey[2 * n] = 0;
    FKey[2 * n + 1] = 0;
}

void TSecretKey::SetKeyStrAt(const std::string& S, int32_t Pos) {
    if (!InRange(Pos, int64_t(S.size()), FKeyLen)) throw platform::Exception("TSecretKey.SetKeyStrAt: Access Violation");
    // The characters are copied as raw bytes, with no terminator added.
    if (!S.empty()) std::memcpy(FKey + Pos, S.data(), S.size());
}

void TSecretKey::SetTruncKeyAt(const ISecretKey* Other, int32_t Pos) {
    // A negative position is refused like one past the end: nothing outside
    // the buffer is ever written.
    if (!Other || Pos < 0 || Pos >= FKeyLen) return;
    // Copies only what fits: with a 16-byte key, Pos 12 and an 8-byte Other, 4 bytes are copied.
    int32_t n = std::min(Other->KeyLen(), FKeyLen - Pos);
    if (n > 0) std::memmove(FKey + Pos, Other->Key(), size_t(n));
}

void TSecretKey::XORKeyAt(const ISecretKey* Other, int32_t Pos) {
    if (!Other) return;
    int32_t n = Other->KeyLen();
    if (!InRange(Pos, n, FKeyLen)) throw platform::Exception("TSecretKey.XORKeyAt: Access Violation");
    if (Other == this) {
        // x xor x: the whole key becomes zero.
        std::memset(FKey, 0, size_t(FKeyLen));
        return;
    }
    XorBytes(FKey + Pos, Other->Key(), n);
}

}  // namespace crypto
