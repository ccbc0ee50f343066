/*
 * Implements Blowfish over big-endian 32-bit halves for the cipher frame, with one class record
 * per mode and a private identifier per key size. SetUp loads the initial P-array and S-boxes into
 * FState, mixes the key into the P-array, then replaces the whole state with successive
 * encryptions of a zero block. EncryptWords and DecryptWords run the 16 rounds over that state,
 * and the block methods load and store the halves big-endian. Encrypt and Decrypt handle CBC over
 * whole blocks themselves, keeping the chaining value in FIV, and pass every other case to the
 * frame's loop.
 */
#include "crypto/CxBlowFish.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/BlowfishTables.h"

namespace crypto {

namespace {


// Private identifiers for keys of 16, 24, ... 56 bytes.
template <int First>
const char* POid(int32_t k) {
    // Only 16, 24, 32, 40, 48 and 56 bytes get an identifier: POid<127>(24) gives PrivateOid(128),
    // while POid<127>(20) gives null.
    if (k < 16 || k > 56 || k % 8) return nullptr;
    return detail::PrivateOid(First + (k - 16) / 8);
}

// Each record carries the class name as text, its parent record, the mode, the value Vs, the
// private identifier function and a factory and object size for the class; the other fields are
// shared by all eight.
#define BF_RECORD(Name, Parent, Mode, Vs, PO) \
    const TCipherClassRec k##Name = {#Name, Parent, true, 8, Mode, 5, "BlowFish", Vs, 56, 8, nullptr, PO, detail::NewCipher<Name>, sizeof(Name)};

// OFB and PCFB hang off the CFB record, and every other mode hangs off the ECB record.
BF_RECORD(TBlowFish_ECB, TBlockCipher::ClassRef(), cmECB, 0, nullptr)
BF_RECORD(TBlowFish_CFB, &kTBlowFish_ECB, cmCFB, 1, POid<127>)
BF_RECORD(TBlowFish_OFB, &kTBlowFish_CFB, cmOFB, 1, POid<121>)
BF_RECORD(TBlowFish_PCFB, &kTBlowFish_CFB, cmPCFB, 1, POid<103>)
BF_RECORD(TBlowFish_PipedPCFB, &kTBlowFish_ECB, cmPipedPCFB, 2, POid<109>)
BF_RECORD(TBlowFish_ABC, &kTBlowFish_ECB, cmABC, 2, POid<97>)
BF_RECORD(TBlowFish_CTR, &kTBlowFish_ECB, cmCTR, 1, POid<91>)
BF_RECORD(TBlowFish_CBC, &kTBlowFish_ECB, cmCBC, 1, POid<115>)
#undef BF_RECORD

}  // namespace

MARAVEL_CX_CLASS_REFS(TBlowFish)
MARAVEL_CX_MODE_DEFINITIONS(TBlowFish, 8, 0, 1)

void RegisterBlowFish() { MARAVEL_CX_REGISTER_FAMILY(TBlowFish) }

TBlowFish_ECB::~TBlowFish_ECB() { TBlowFish_ECB::CleanUp(); }

// Run by the destructor and at the start of SetUp, so a refused or replaced key leaves none of the
// old tables behind.
void TBlowFish_ECB::CleanUp() {
    SecureWipe(FState, sizeof FState);
    SecureWipe(FIVArea, sizeof FIVArea);
}

// The round function: the four bytes of x, from high to low, index the S-boxes at offsets 0, 256,
// 512 and 768 of S. The lookups are combined as add, xor, add, with sums wrapping at 32 bits.
#define BF_F(x)                                                                                  \
    (((S[(x) >> 24] + S[256 + (((x) >> 16) & 0xFF)]) ^ S[512 + (((x) >> 8) & 0xFF)]) +          \
     S[768 + ((x) & 0xFF)])

// Two rounds, the P words named: unrolled so that every P word is a fixed
// offset and the halves stay in registers.
#define BF_2ROUNDS(a, b)            \
    r ^= BF_F(l) ^ P[a];            \
    l ^= BF_F(r) ^ P[b];

// P[0] whitens the left half on the way in and P[17] on the way out. Writing r to L and l to R
// undoes the exchange after the last round.
void TBlowFish_ECB::EncryptWords(uint32_t& L, uint32_t& R) const {
    const uint32_t* P = FState;
    const uint32_t* S = FState + 18;
    uint32_t l = L ^ P[0], r = R;
    BF_2ROUNDS(1, 2) BF_2ROUNDS(3, 4) BF_2ROUNDS(5, 6) BF_2ROUNDS(7, 8)
    BF_2ROUNDS(9, 10) BF_2ROUNDS(11, 12) BF_2ROUNDS(13, 14) BF_2ROUNDS(15, 16)
    L = r ^ P[17];
    R = l;
}

// Runs the same rounds with the P words in reverse order, P[17] first and P[0] last, which inverts
// EncryptWords.
void TBlowFish_ECB::DecryptWords(uint32_t& L, uint32_t& R) const {
    const uint32_t* P = FState;
    const uint32_t* S = FState + 18;
    uint32_t l = L ^ P[17], r = R;
    BF_2ROUNDS(16, 15) BF_2ROUNDS(14, 13) BF_2ROUNDS(12, 11) BF_2ROUNDS(10, 9)
    BF_2ROUNDS(8, 7) BF_2ROUNDS(6, 5) BF_2ROUNDS(4, 3) BF_2ROUNDS(2, 1)
    L = r ^ P[0];
    R = l;
}
#undef BF_2ROUNDS
#undef BF_F

void TBlowFish_ECB::SetUp(const void* Key, int32_t Count, int32_t) {
    CleanUp();
    // An unkeyed instance would encrypt with zero tables: refused.
    if (Count <= 0) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "BlowFish: Invalid key size - %d", int(Count));
        throw platform::Exception(msg);
    }
    // Starts from the fixed initial tables: P fills the first 18 words and the S-boxes follow.
    std::memcpy(FState, detail::BlowfishInitP, sizeof detail::BlowfishInitP);
    std::memcpy(FState + 18, detail::BlowfishInitS, sizeof detail::BlowfishInitS);
    const auto* k = static_cast<const uint8_t*>(Key);
    int32_t j = 0;
    // Key bytes are taken cyclically, big-endian, four per P word. Example with 5 key bytes
    // k0..k4: P[0] gets k0 k1 k2 k3 and P[1] gets k4 k0 k1 k2.
    for (int i = 0; i < 18; ++i) {
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) {
            w = w << 8 | k[j];
            if (++j == Count) j = 0;
        }
        FState[i] ^= w;
    }
    uint32_t l = 0, r = 0;
    // Runs 521 encryptions chained from a zero block, each replacing the next two words of P and
    // then of the S-boxes. Later encryptions use the words already replaced, so the order matters.
    for (int i = 0; i < 18 + 4 * 256; i += 2) {
        EncryptWords(l, r);
        FState[i] = l;
        FState[i + 1] = r;
    }
    // l and r still hold the last two state words and are zeroed before returning.
    l = r = 0;
}

void TBlowFish_ECB::EncryptBlockToDst(void* Dst, const void* Src) {
    auto* in = static_cast<const uint8_t*>(Src);
    // The halves are big-endian: in[0] is the top byte of l.
    uint32_t l = detail::LoadBE32(in), r = detail::LoadBE32(in + 4);
    EncryptWords(l, r);
    auto* out = static_cast<uint8_t*>(Dst);
    detail::StoreBE32(out, l);
    detail::StoreBE32(out + 4, r);
}

void TBlowFish_ECB::DecryptBlockToDst(void* Dst, const void* Src) {
    auto* in = static_cast<const uint8_t*>(Src);
    uint32_t l = detail::LoadBE32(in), r = detail::LoadBE32(in + 4);
    DecryptWords(l, r);
    auto* out = static_cast<uint8_t*>(Dst);
    detail::StoreBE32(out, l);
    detail::StoreBE32(out + 4, r);
}

// CBC over whole blocks with the chaining value kept in two words; the
// frame's loop (which takes a tail too) serves every other case.
void TBlowFish_ECB::Encrypt(void* Buf, int32_t Count) {
    // whole is Count rounded down to a multiple of 8, and zero for a non-positive Count. Example:
    // Count 20 gives 16 bytes here and leaves 4 for the frame.
    const int32_t whole = Count > 0 ? Count & ~7 : 0;
    // Only the low seven bits of Mode() are compared. Any other mode, or fewer than 8 bytes, goes
    // to the frame in full.
    if ((Mode() & 127) != cmCBC || whole == 0) return TBlockCipher::Encrypt(Buf, Count);
    auto* p = static_cast<uint8_t*>(Buf);
    // The chaining value comes from FIV and is written back at the end, so the next call continues
    // the chain.
    uint32_t cl = detail::LoadBE32(FIV), cr = detail::LoadBE32(FIV + 4);
    for (int32_t i = 0; i < whole; i += 8) {
        cl ^= detail::LoadBE32(p + i);
        cr ^= detail::LoadBE32(p + i + 4);
        EncryptWords(cl, cr);
        detail::StoreBE32(p + i, cl);
        detail::StoreBE32(p + i + 4, cr);
    }
    detail::StoreBE32(FIV, cl);
    detail::StoreBE32(FIV + 4, cr);
    // The tail runs through the frame after FIV has been updated, so it starts from the last
    // cipher block.
    if (whole < Count) TBlockCipher::Encrypt(p + whole, Count - whole);
}

void TBlowFish_ECB::Decrypt(void* Buf, int32_t Count) {
    const int32_t whole = Count > 0 ? Count & ~7 : 0;
    if ((Mode() & 127) != cmCBC || whole == 0) return TBlockCipher::Decrypt(Buf, Count);
    auto* p = static_cast<uint8_t*>(Buf);
    uint32_t cl = detail::LoadBE32(FIV), cr = detail::LoadBE32(FIV + 4);
    for (int32_t i = 0; i < whole; i += 8) {
        // The ciphertext words are kept before the in-place store overwrites them, because they
        // become the next chaining value.
        const uint32_t nl = detail::LoadBE32(p + i), nr = detail::LoadBE32(p + i + 4);
        uint32_t l = nl, r = nr;
        DecryptWords(l, r);
        detail::StoreBE32(p + i, l ^ cl);
        detail::StoreBE32(p + i + 4, r ^ cr);
        cl = nl;
        cr = nr;
    }
    detail::StoreBE32(FIV, cl);
    detail::StoreBE32(FIV + 4, cr);
    if (whole < Count) TBlockCipher::Decrypt(p + whole, Count - whole);
}

void TBlowFish_ECB::EncryptBlock(void* Block) { TBlowFish_ECB::EncryptBlockToDst(Block, Block); }

void TBlowFish_ECB::DecryptBlock(void* Block) { TBlowFish_ECB::DecryptBlockToDst(Block, Block); }

// The lock is taken before anything is copied, and a source of another type is left to the base
// clone. Otherwise the position, vector area, mode ratio and full key state are copied.
void TBlowFish_ECB::DoCreateClone(const TCipher& Source) {
    LockInstance();
    auto* src = dynamic_cast<const TBlowFish_ECB*>(&Source);
    if (!src) {
        TCipher::DoCreateClone(Source);
        return;
    }
    FPos = src->FPos;
    std::memcpy(FIVArea, src->FIVArea, sizeof FIVArea);
    SetModeRatio(src->FModeRatio);
    std::memcpy(FState, src->FState, sizeof FState);
}

}  // namespace crypto
