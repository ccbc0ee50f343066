// DES after FIPS 46-3: the S-boxes and the P permutation folded into eight
// 64-entry tables at compile time, the initial and final permutations as
// bit swaps, and triple DES as 48 rounds between one pair of permutations.
#include "crypto/CxDes.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace crypto {

namespace {

// Holds eight S-boxes, each stored as four rows of 16 entries, which MakeSP reads as row × 16 +
// column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2, 11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5,  6, 15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3, 14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5, 3,  15, 13, 0,  14, 9, 14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6, 4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9, 10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5, 10, 6,  1,  13, 0,  11, 7, 4, 9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0, 6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6, 11},
};

// Output bit i of the P permutation takes input bit kP[i], with bit positions counted from 1 at
// the most significant end.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Entries are 1-based bit positions within the 8-byte key, where position 1 is the top bit of
// Key[0]; 57 is the top bit of Key[7].
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 rotated C and D bits, again by 1-based position.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Gives the left rotation for each round. The counts sum to 28, so after round 16 C and D are back
// where they started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};


// SP[k][b]: S-box k+1 of the six bits b (first bit most significant), put
// through P, rotated left by one as the halves are kept in the rounds.
using TSPTables = std::array<std::array<uint32_t, 64>, 8>;
// The four output bits of S-box k are placed at bits 31−4k..28−4k of a 32-bit word, then P is
// applied bit by bit.
constexpr TSPTables MakeSP() {
    TSPTables t{};
    for (int k = 0; k < 8; ++k)
        for (int b = 0; b < 64; ++b) {
            // The row comes from the first and last of the six bits, the column from the middle
            // four. Example: b = 33 (100001) gives row 3, column 0, entry 48.
            const int row = ((b >> 4) & 2) | (b & 1);
            const int col = (b >> 1) & 15;
            const uint32_t in = uint32_t(kS[k][row * 16 + col]) << (28 - 4 * k);
            uint32_t out = 0;
            for (int i = 0; i < 32; ++i)
                if ((in >> (32 - kP[i])) & 1) out |= 1u << (31 - i);
            // The entry is rotated left by one to match the halves, which InitialPermutation
            // leaves rotated the same way.
            t[size_t(k)][size_t(b)] = detail::Rol32(out, 1);
        }
    return t;
}
constexpr TSPTables kSP = MakeSP();

// The 16 round keys of an 8-byte key, two words per round (S-box groups
// 1, 3, 5, 7 and 2, 4, 6, 8), in reverse round order for decryption.
void MakeSchedule(const uint8_t* Key, bool Decrypt, uint32_t* Out) {
    uint8_t pc1[56];
    // pc1[i] is key bit kPC1[i]: byte (kPC1[i]−1)/8, at bit 7−(kPC1[i]−1)%8 counted from the low
    // end. Example: 57 takes bit 7 of Key[7].
    for (int i = 0; i < 56; ++i) pc1[i] = uint8_t((Key[(kPC1[i] - 1) >> 3] >> (7 - ((kPC1[i] - 1) & 7))) & 1);
    uint8_t cd[56];
    int rot = 0;
    // rot is the total shift so far. Each round rotates the original C and D halves separately mod
    // 28, not the previous round's halves.
    for (int r = 0; r < 16; ++r) {
        rot += kShifts[r];
        for (int i = 0; i < 28; ++i) {
            cd[i] = pc1[(i + rot) % 28];
            cd[28 + i] = pc1[28 + (i + rot) % 28];
        }
        uint32_t g[8] = {};
        // The 48 selected bits form eight six-bit groups, g[0] to g[7], one per S-box, each with
        // its first bit most significant.
        for (int i = 0; i < 48; ++i) g[i / 6] = g[i / 6] << 1 | cd[kPC2[i] - 1];
        // For decryption the same keys are stored from slot 15 down, so Rounds can always read
        // forwards.
        const int slot = Decrypt ? 15 - r : r;
        // Each group sits in the low six bits of one byte, matching the & 63 lookups in Rounds.
        Out[2 * slot] = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
        Out[2 * slot + 1] = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
    }
    SecureWipe(pc1, sizeof pc1);
    SecureWipe(cd, sizeof cd);
}


// Five exchanges of masked bit groups between the halves, with the fifth wrapped in rotations of r
// and l left by one.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
    uint32_t w;
    // With w = ((l >> n) ^ r) & mask, the two XORs swap the masked bits of r with the bits of l
    // that sit n places higher; running the same step again restores both halves.
    w = ((l >> 4) ^ r) & 0x0F0F0F0F;
    r ^= w;
    l ^= w << 4;
    w = ((l >> 16) ^ r) & 0x0000FFFF;
    r ^= w;
    l ^= w << 16;
    w = ((r >> 2) ^ l) & 0x33333333;
    l ^= w;
    r ^= w << 2;
    w = ((r >> 8) ^ l) & 0x00FF00FF;
    l ^= w;
    r ^= w << 8;
    r = detail::Rol32(r, 1);
    w = (l ^ r) & 0xAAAAAAAA;
    l ^= w;
    r ^= w;
    l = detail::Rol32(l, 1);
}

// Repeats the steps of InitialPermutation in reverse order, each step its own inverse, with the
// rotations turned into right rotations.
inline void FinalPermutation(uint32_t& l, uint32_t& r) {
    uint32_t w;
    r = detail::Ror32(r, 1);
    w = (l ^ r) & 0xAAAAAAAA;
    l ^= w;
    r ^= w;
    l = detail::Ror32(l, 1);
    w = ((l >> 8) ^ r) & 0x00FF00FF;
    r ^= w;
    l ^= w << 8;
    w = ((l >> 2) ^ r) & 0x33333333;
    r ^= w;
    l ^= w << 2;
    w = ((r >> 16) ^ l) & 0x0000FFFF;
    l ^= w;
    r ^= w << 16;
    w = ((r >> 4) ^ l) & 0x0F0F0F0F;
    l ^= w;
    r ^= w << 4;
}

// Sixteen rounds; afterwards the halves are exchanged for the next DES.
inline void Rounds(uint32_t& l, uint32_t& r, const uint32_t* k) {
    // Each pass runs two rounds, first into l and then into r, using four key words; eight passes
    // make 16 rounds.
    for (int i = 0; i < 8; ++i, k += 4) {
        // Tables 0, 2, 4 and 6 take the low six bits of one byte of r rotated right by four, and
        // tables 1, 3, 5 and 7 take them from r itself, each XORed with the matching key byte.
        // These overlapping windows stand in for the expansion of r.
        uint32_t w = detail::Ror32(r, 4) ^ k[0];
        l ^= kSP[6][w & 63] ^ kSP[4][(w >> 8) & 63] ^ kSP[2][(w >> 16) & 63] ^ kSP[0][(w >> 24) & 63];
        w = r ^ k[1];
        l ^= kSP[7][w & 63] ^ kSP[5][(w >> 8) & 63] ^ kSP[3][(w >> 16) & 63] ^ kSP[1][(w >> 24) & 63];
        w = detail::Ror32(l, 4) ^ k[2];
        r ^= kSP[6][w & 63] ^ kSP[4][(w >> 8) & 63] ^ kSP[2][(w >> 16) & 63] ^ kSP[0][(w >> 24) & 63];
        w = l ^ k[3];
        r ^= kSP[7][w & 63] ^ kSP[5][(w >> 8) & 63] ^ kSP[3][(w >> 16) & 63] ^ kSP[1][(w >> 24) & 63];
    }
    // The exchange leaves the halves in the order that the next 16-round pass or the final
    // permutation call expects.
    const uint32_t t = l;
    l = r;
    r = t;
}

// A null K2 gives single DES with K1. Otherwise three 16-round passes run between one initial and
// one final permutation.
void CryptBlock(const uint8_t* In, uint8_t* Out, const uint32_t* K1, const uint32_t* K2, const uint32_t* K3) {
    uint32_t l = detail::LoadBE32(In), r = detail::LoadBE32(In + 4);
    InitialPermutation(l, r);
    Rounds(l, r, K1);
    if (K2) {
        Rounds(l, r, K2);
        Rounds(l, r, K3);
    }
    // The last exchange is undone by the final permutation's order.
    FinalPermutation(r, l);
    detail::StoreBE32(Out, l);
    detail::StoreBE32(Out + 4, r);
}

// Only 8- and 24-byte keys get an identifier; every other length gets null.
const char* Oid(int32_t k) {
    if (k == 8) return "1.3.36.3.1.1.1";
    if (k == 24) return "1.3.36.3.1.3.1.1";
    return nullptr;
}
const char* OidCBC(int32_t k) {
    if (k == 8) return "1.3.14.3.2.7";
    if (k == 24) return "1.2.840.113549.3.7";
    return nullptr;
}
// Private identifiers for 8, 16 and 24 bytes.
template <int First>
const char* POid(int32_t k) {
    // Key sizes 8, 16 and 24 map to First, First+1 and First+2; for example, POid<82>(16) gives
    // PrivateOid(83).
    if (k == 8 || k == 16 || k == 24) return detail::PrivateOid(First + (k - 8) / 8);
    return nullptr;
}

// Each record carries the class name as text, its parent record, the mode, the value Vs, both
// identifier functions and a factory and object size for the class.
#define DES_RECORD(Name, Parent, Mode, Vs, O, PO) \
    const TCipherClassRec k##Name = {#Name, Parent, true, 8, Mode, 2, "DES", Vs, 24, 8, O, PO, detail::NewCipher<Name>, sizeof(Name)};

// OFB and PCFB hang off the CFB record and the others off ECB; only ECB and CBC carry an O
// function.
DES_RECORD(T3DES_ECB, TBlockCipher::ClassRef(), cmECB, 0, Oid, nullptr)
DES_RECORD(T3DES_CFB, &kT3DES_ECB, cmCFB, 1, nullptr, POid<82>)
DES_RECORD(T3DES_OFB, &kT3DES_CFB, cmOFB, 1, nullptr, POid<79>)
DES_RECORD(T3DES_PCFB, &kT3DES_CFB, cmPCFB, 1, nullptr, POid<67>)
DES_RECORD(T3DES_PipedPCFB, &kT3DES_ECB, cmPipedPCFB, 2, nullptr, POid<70>)
DES_RECORD(T3DES_ABC, &kT3DES_ECB, cmABC, 2, nullptr, POid<64>)
DES_RECORD(T3DES_CTR, &kT3DES_ECB, cmCTR, 1, nullptr, POid<61>)
DES_RECORD(T3DES_CBC, &kT3DES_ECB, cmCBC, 1, OidCBC, POid<76>)
#undef DES_RECORD

}  // namespace

MARAVEL_CX_CLASS_REFS(T3DES)
MARAVEL_CX_MODE_DEFINITIONS(T3DES, 8, 0, 1)

void RegisterDes() { MARAVEL_CX_REGISTER_FAMILY(T3DES) }

// Each byte keeps its top seven bits and gets a low bit that makes the number of set bits odd.
// Example: 0x00 becomes 0x01 and 0x03 becomes 0x02.
void SetDESParity(void* Key, int32_t Len) noexcept {
    auto* p = static_cast<uint8_t*>(Key);
    for (int32_t i = 0; i < Len; ++i) {
        const uint8_t high = uint8_t(p[i] & 0xFE);
        p[i] = uint8_t(high | ((__builtin_popcount(high) & 1) ^ 1));
    }
}

T3DES_ECB::~T3DES_ECB() { T3DES_ECB::CleanUp(); }

// Run by the destructor and first thing in SetUp, so no schedule from an earlier key remains.
void T3DES_ECB::CleanUp() {
    SecureWipe(FKeys, sizeof FKeys);
    SecureWipe(FIVArea, sizeof FIVArea);
}

void T3DES_ECB::SetUp(const void* Key, int32_t Count, int32_t) {
    CleanUp();
    if (Count <= 0) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "3DES: Invalid key size - %d", int(Count));
        throw platform::Exception(msg);
    }
    // k is zero-filled, so key bytes missing up to 24 stay zero, and bytes past 24 are ignored.
    uint8_t k[24] = {};
    std::memcpy(k, Key, size_t(std::min<int32_t>(Count, 24)));
    // A key of up to 8 bytes gives single DES, padded with zeros to 8 bytes. FKeys[0] holds the
    // encryption order and FKeys[5] the decryption order.
    if (Count <= 8) {
        MakeSchedule(k, false, FKeys[0]);
        MakeSchedule(k, true, FKeys[5]);
        FEde = false;
    } else {
        // For 9 to 16 bytes, the third key is a copy of the first, giving K1, K2, K1.
        if (Count <= 16) std::memcpy(k + 16, k, 8);
        // Encryption runs K1 encrypt, K2 decrypt and K3 encrypt from FKeys[0..2]. Decryption
        // inverts it with K3 decrypt, K2 encrypt and K1 decrypt from FKeys[3..5].
        MakeSchedule(k, false, FKeys[0]);
        MakeSchedule(k + 8, true, FKeys[1]);
        MakeSchedule(k + 16, false, FKeys[2]);
        MakeSchedule(k + 16, true, FKeys[3]);
        MakeSchedule(k + 8, false, FKeys[4]);
        MakeSchedule(k, true, FKeys[5]);
        FEde = true;
    }
    SecureWipe(k, sizeof k);
}

void T3DES_ECB::EncryptBlockToDst(void* Dst, const void* Src) {
    auto* in = static_cast<const uint8_t*>(Src);
    auto* out = static_cast<uint8_t*>(Dst);
    // FEde selects triple or single DES to match the schedules that SetUp built.
    if (FEde)
        CryptBlock(in, out, FKeys[0], FKeys[1], FKeys[2]);
    else
        CryptBlock(in, out, FKeys[0], nullptr, nullptr);
}

void T3DES_ECB::DecryptBlockToDst(void* Dst, const void* Src) {
    auto* in = static_cast<const uint8_t*>(Src);
    auto* out = static_cast<uint8_t*>(Dst);
    // Single DES decryption uses FKeys[5], the reversed schedule of the one key.
    if (FEde)
        CryptBlock(in, out, FKeys[3], FKeys[4], FKeys[5]);
    else
        CryptBlock(in, out, FKeys[5], nullptr, nullptr);
}

void T3DES_ECB::EncryptBlock(void* Block) { T3DES_ECB::EncryptBlockToDst(Block, Block); }

void T3DES_ECB::DecryptBlock(void* Block) { T3DES_ECB::DecryptBlockToDst(Block, Block); }

// The lock is taken before anything is copied, and a source of another type is left to the base
// clone. Otherwise the position, vector area, mode ratio, all six schedules and the FEde choice
// are copied.
void T3DES_ECB::DoCreateClone(const TCipher& Source) {
    LockInstance();
    auto* src = dynamic_cast<const T3DES_ECB*>(&Source);
    if (!src) {
        TCipher::DoCreateClone(Source);
        return;
    }
    FPos = src->FPos;
    std::memcpy(FIVArea, src->FIVArea, sizeof FIVArea);
    SetModeRatio(src->FModeRatio);
    std::memcpy(FKeys, src->FKeys, sizeof FKeys);
    FEde = src->FEde;
}

}  // namespace crypto
