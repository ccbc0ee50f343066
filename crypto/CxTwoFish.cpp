/*
 * Twofish on 16-byte blocks, with every fixed table built at compile time: MakeQ derives the two
 * byte permutations and MakeMdsCols folds the MDS matrix into column lookups. SetUp turns the key
 * into 40 subkeys and four keyed tables that join the permutation chain with the MDS product, so
 * each g function in a round is four lookups and XORs. SetUp must run before any block call, since
 * the block methods read only FSubKeys and FSBox, which CleanUp wipes. The class records chain
 * each mode class to a parent record for registration.
 */
#include "crypto/CxTwoFish.h"

#include <array>
#include <cstring>
#include <string>

namespace crypto {

namespace {

constexpr uint8_t kQT[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// Rotates a 4-bit value right by one: 0x1 becomes 0x8, 0x6 becomes 0x3.
constexpr uint8_t Ror4(uint8_t x) { return uint8_t(((x >> 1) | (x << 3)) & 15); }

using TQ = std::array<std::array<uint8_t, 256>, 2>;
constexpr TQ MakeQ() {
    TQ q{};
    for (int n = 0; n < 2; ++n)
        for (int x = 0; x < 256; ++x) {
            const uint8_t a0 = uint8_t(x >> 4), b0 = uint8_t(x & 15);
            // The two nibbles are mixed before each lookup; (8 * a0) & 15 keeps only a0's lowest
            // bit, moved to bit 3, so a0 = 3 gives 8.
            const uint8_t a1 = a0 ^ b0, b1 = uint8_t(a0 ^ Ror4(b0) ^ ((8 * a0) & 15));
            const uint8_t a2 = kQT[n][0][a1], b2 = kQT[n][1][b1];
            const uint8_t a3 = a2 ^ b2, b3 = uint8_t(a2 ^ Ror4(b2) ^ ((8 * a2) & 15));
            const uint8_t a4 = kQT[n][2][a3], b4 = kQT[n][3][b3];
            q[size_t(n)][size_t(x)] = uint8_t(16 * b4 + a4);
        }
    return q;
}
constexpr TQ kQ = MakeQ();
// A wrong table entry or nibble step fails the build here rather than at run time.
static_assert(kQ[0][0] == 0xA9 && kQ[1][0] == 0x75);

// Multiplies in GF(2^8) by shift and XOR; poly carries bit 8, so XORing it clears the overflow and
// reduces. With poly 0x169, a = 0x80 and b = 2: x shifts to 0x100, becomes 0x69, and 0x69 is
// returned.
constexpr uint8_t GfMul(uint8_t a, uint8_t b, uint16_t poly) {
    uint16_t r = 0, x = a;
    while (b) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= poly;
        b >>= 1;
    }
    return uint8_t(r);
}

constexpr uint8_t kMDS[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr uint8_t kRS[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times each byte value.
using TMdsCols = std::array<std::array<uint32_t, 256>, 4>;
constexpr TMdsCols MakeMdsCols() {
    TMdsCols t{};
    for (int j = 0; j < 4; ++j)
        for (int v = 0; v < 256; ++v) {
            uint32_t w = 0;
            // Row i's product lands in byte i, so one lookup gives column j's share of the matrix
            // product and H only XORs four words.
            for (int i = 0; i < 4; ++i) w |= uint32_t(GfMul(kMDS[i][j], uint8_t(v), 0x169)) << (8 * i);
            t[size_t(j)][size_t(v)] = w;
        }
    return t;
}
constexpr TMdsCols kMdsCol = MakeMdsCols();

inline uint8_t Byte(uint32_t w, int i) { return uint8_t(w >> (8 * i)); }

// The byte chain of h for byte position j, over the list L of k words.
inline uint8_t HChain(int j, uint8_t y, const uint32_t* L, int k) {
    static constexpr uint8_t q4[4] = {1, 0, 0, 1}, q3[4] = {1, 1, 0, 0}, q2[4] = {0, 1, 0, 1},
                             q1[4] = {0, 0, 1, 1}, q0[4] = {1, 0, 1, 0};
    // A k-word list adds k stages: k = 4 starts with L[3], k = 3 with L[2], k = 2 with L[1], so
    // words go from the last down to L[0] and words past L[k-1] are never read.
    if (k == 4) y = kQ[q4[j]][y] ^ Byte(L[3], j);
    if (k >= 3) y = kQ[q3[j]][y] ^ Byte(L[2], j);
    y = kQ[q2[j]][y] ^ Byte(L[1], j);
    y = kQ[q1[j]][y] ^ Byte(L[0], j);
    return kQ[q0[j]][y];
}

uint32_t H(uint32_t X, const uint32_t* L, int k) {
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j) r ^= kMdsCol[size_t(j)][HChain(j, Byte(X, j), L, k)];
    return r;
}


// Only 16, 24 and 32 key bytes get a private OID, numbered First, First + 1 and First + 2; with
// First = 52 a 24-byte key gives 53, any other size null.
template <int First>
const char* POid(int32_t k) {
    if (k == 16 || k == 24 || k == 32) return detail::PrivateOid(First + (k - 16) / 8);
    return nullptr;
}

// Defines the record kName, naming the class by its identifier and creating instances through
// NewCipher<Name>; a parent record must be defined above any record that points to it.
#define TF_RECORD(Name, Parent, Mode, Vs, PO) \
    const TCipherClassRec k##Name = {#Name, Parent, true, 16, Mode, 3, "TwoFish", Vs, 32, 16, nullptr, PO, detail::NewCipher<Name>, sizeof(Name)};

TF_RECORD(TTwoFish_ECB, TBlockCipher::ClassRef(), cmECB, 0, nullptr)
TF_RECORD(TTwoFish_CFB, &kTTwoFish_ECB, cmCFB, 1, POid<52>)
TF_RECORD(TTwoFish_OFB, &kTTwoFish_CFB, cmOFB, 1, POid<49>)
TF_RECORD(TTwoFish_PCFB, &kTTwoFish_CFB, cmPCFB, 1, POid<37>)
TF_RECORD(TTwoFish_PipedPCFB, &kTTwoFish_ECB, cmPipedPCFB, 2, POid<40>)
TF_RECORD(TTwoFish_ABC, &kTTwoFish_ECB, cmABC, 2, POid<34>)
TF_RECORD(TTwoFish_CTR, &kTTwoFish_ECB, cmCTR, 1, POid<31>)
TF_RECORD(TTwoFish_CBC, &kTTwoFish_ECB, cmCBC, 1, POid<46>)
#undef TF_RECORD

}  // namespace

MARAVEL_CX_CLASS_REFS(TTwoFish)
MARAVEL_CX_MODE_DEFINITIONS(TTwoFish, 16, 1, 0)

void RegisterTwoFish() { MARAVEL_CX_REGISTER_FAMILY(TTwoFish) }

TTwoFish_ECB::~TTwoFish_ECB() {
    TTwoFish_ECB::CleanUp();
    // The frame's clean-up sees only the ECB class's vector size here.
    SecureWipe(FIVArea, sizeof FIVArea);
}

void TTwoFish_ECB::CleanUp() {
    SecureWipe(FSBox, sizeof FSBox);
    SecureWipe(FSubKeys, sizeof FSubKeys);
    TBlockCipher::CleanUp();
}

void TTwoFish_ECB::SetUp(const void* Key, int32_t Count, int32_t) {
    uint8_t key[32] = {};
    if (Count > 0) std::memcpy(key, Key, size_t(Count > 32 ? 32 : Count));
    // k counts 8-byte key groups: Count 16 gives 2, Count 20 gives 3 with the last four bytes
    // zero, above 24 gives 4.
    const int k = Count <= 16 ? 2 : Count <= 24 ? 3 : 4;
    uint32_t me[4] = {}, mo[4] = {}, s[4] = {};
    // Each group's first word goes to the even list me, its second to the odd list mo, and the RS
    // product of its eight bytes, reduced by 0x14D, becomes one S word.
    for (int i = 0; i < k; ++i) {
        me[i] = detail::LoadLE32(key + 8 * i);
        mo[i] = detail::LoadLE32(key + 8 * i + 4);
        uint32_t w = 0;
        for (int r = 0; r < 4; ++r) {
            uint8_t v = 0;
            for (int c = 0; c < 8; ++c) v ^= GfMul(kRS[r][c], key[8 * i + c], 0x14D);
            w |= uint32_t(v) << (8 * r);
        }
        // The S list runs backwards: its first word comes from the last
        // eight key bytes.
        s[k - 1 - i] = w;
    }
    // Twenty pairs fill the 40 subkeys; each H input repeats one byte four times, so i = 1 uses
    // 0x02020202 for the even list and 0x03030303 for the odd.
    for (int i = 0; i < 20; ++i) {
        const uint32_t a = H(uint32_t(2 * i) * 0x01010101u, me, k);
        const uint32_t b = detail::Rol32(H(uint32_t(2 * i + 1) * 0x01010101u, mo, k), 8);
        FSubKeys[2 * i] = a + b;
        FSubKeys[2 * i + 1] = detail::Rol32(a + 2 * b, 9);
    }
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x) FSBox[j][x] = kMdsCol[size_t(j)][HChain(j, uint8_t(x), s, k)];
    SecureWipe(key, sizeof key);
    SecureWipe(me, sizeof me);
    SecureWipe(mo, sizeof mo);
    SecureWipe(s, sizeof s);
}

// TF_G1 feeds byte 3 to table 0, so it equals TF_G0 of x rotated left by 8.
#define TF_G0(x) (FSBox[0][Byte(x, 0)] ^ FSBox[1][Byte(x, 1)] ^ FSBox[2][Byte(x, 2)] ^ FSBox[3][Byte(x, 3)])
#define TF_G1(x) (FSBox[0][Byte(x, 3)] ^ FSBox[1][Byte(x, 0)] ^ FSBox[2][Byte(x, 1)] ^ FSBox[3][Byte(x, 2)])

// Whitens with K[0..3], runs 16 rounds as 8 pairs over K[8..39], then writes the halves swapped
// and whitened with K[4..7].
void TTwoFish_ECB::EncryptBlockToDst(void* Dst, const void* Src) {
    const auto* in = static_cast<const uint8_t*>(Src);
    const uint32_t* K = FSubKeys;
    uint32_t x0 = detail::LoadLE32(in) ^ K[0], x1 = detail::LoadLE32(in + 4) ^ K[1], x2 = detail::LoadLE32(in + 8) ^ K[2],
             x3 = detail::LoadLE32(in + 12) ^ K[3];
    for (int r = 0; r < 8; ++r) {
        uint32_t t0 = TF_G0(x0), t1 = TF_G1(x1);
        x2 = detail::Ror32(x2 ^ (t0 + t1 + K[8 + 4 * r]), 1);
        x3 = detail::Rol32(x3, 1) ^ (t0 + 2 * t1 + K[9 + 4 * r]);
        t0 = TF_G0(x2);
        t1 = TF_G1(x3);
        x0 = detail::Ror32(x0 ^ (t0 + t1 + K[10 + 4 * r]), 1);
        x1 = detail::Rol32(x1, 1) ^ (t0 + 2 * t1 + K[11 + 4 * r]);
    }
    auto* out = static_cast<uint8_t*>(Dst);
    detail::StoreLE32(out, x2 ^ K[4]);
    detail::StoreLE32(out + 4, x3 ^ K[5]);
    detail::StoreLE32(out + 8, x0 ^ K[6]);
    detail::StoreLE32(out + 12, x1 ^ K[7]);
}

// Runs encryption backwards: K[4..7] on input, rounds 7 down to 0 with each rotation reversed,
// K[0..3] on output.
void TTwoFish_ECB::DecryptBlockToDst(void* Dst, const void* Src) {
    const auto* in = static_cast<const uint8_t*>(Src);
    const uint32_t* K = FSubKeys;
    uint32_t x2 = detail::LoadLE32(in) ^ K[4], x3 = detail::LoadLE32(in + 4) ^ K[5], x0 = detail::LoadLE32(in + 8) ^ K[6],
             x1 = detail::LoadLE32(in + 12) ^ K[7];
    for (int r = 7; r >= 0; --r) {
        uint32_t t0 = TF_G0(x2), t1 = TF_G1(x3);
        x0 = detail::Rol32(x0, 1) ^ (t0 + t1 + K[10 + 4 * r]);
        x1 = detail::Ror32(x1 ^ (t0 + 2 * t1 + K[11 + 4 * r]), 1);
        t0 = TF_G0(x0);
        t1 = TF_G1(x1);
        x2 = detail::Rol32(x2, 1) ^ (t0 + t1 + K[8 + 4 * r]);
        x3 = detail::Ror32(x3 ^ (t0 + 2 * t1 + K[9 + 4 * r]), 1);
    }
    auto* out = static_cast<uint8_t*>(Dst);
    detail::StoreLE32(out, x0 ^ K[0]);
    detail::StoreLE32(out + 4, x1 ^ K[1]);
    detail::StoreLE32(out + 8, x2 ^ K[2]);
    detail::StoreLE32(out + 12, x3 ^ K[3]);
}
#undef TF_G0
#undef TF_G1

void TTwoFish_ECB::EncryptBlock(void* Block) { TTwoFish_ECB::EncryptBlockToDst(Block, Block); }

void TTwoFish_ECB::DecryptBlock(void* Block) { TTwoFish_ECB::DecryptBlockToDst(Block, Block); }

// A source not of this class goes to the base clone; otherwise tables, position, IV area and mode
// ratio are copied, so the clone works without SetUp.
void TTwoFish_ECB::DoCreateClone(const TCipher& Source) {
    LockInstance();
    auto* src = dynamic_cast<const TTwoFish_ECB*>(&Source);
    if (!src) {
        TCipher::DoCreateClone(Source);
        return;
    }
    std::memcpy(FSubKeys, src->FSubKeys, sizeof FSubKeys);
    std::memcpy(FSBox, src->FSBox, sizeof FSBox);
    FPos = src->FPos;
    std::memcpy(FIVArea, src->FIVArea, sizeof FIVArea);
    SetModeRatio(src->FModeRatio);
}

}  // namespace crypto
