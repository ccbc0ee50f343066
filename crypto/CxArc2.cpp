/*
 * Implements RC2 on 64-bit blocks for the cipher frame. One class record per mode ties each class
 * to its parent record and factory, and RegisterArc2 hands all six records to the frame. SetUp
 * expands 1 to 128 key bytes through the pi table into 128 bytes, trims them to the effective bit
 * count and packs them into the 64 key words FK. EncryptBlock and DecryptBlock read FK and treat
 * the block as four little-endian 16-bit words, running the same 16 mixing rounds and two mashing
 * passes in opposite orders. CleanUp wipes the key words and the vector area; the destructor and
 * SetUp both call it.
 */
#include "crypto/CxArc2.h"

#include <cstdio>
#include <cstring>

namespace crypto {

namespace {

// The permutation of RFC 2268 (from the digits of pi).
constexpr uint8_t kPiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};

// Rotations within 16 bits; the rounds call them only with counts 1, 2, 3 and 5.
inline uint16_t Rol16(uint16_t x, int n) { return uint16_t((x << n) | (x >> (16 - n))); }
inline uint16_t Ror16(uint16_t x, int n) { return uint16_t((x >> n) | (x << (16 - n))); }

// The same identifier text comes back for every key length, and only the CBC record carries this
// function.
const char* OidCBC(int32_t) { return "1.2.840.113549.3.2"; }

// Each record carries the class name as text, the parent record, the mode, the value Vs, the
// identifier function O, and a factory and object size for the class; the other fields are the
// same for all six.
#define RC2_RECORD(Name, Parent, Mode, Vs, O) \
    const TCipherClassRec k##Name = {#Name, Parent, true, 8, Mode, 7, "ARC2", Vs, 128, 1, O, nullptr, detail::NewCipher<Name>, sizeof(Name)};

// CBC, ABC and CFB hang off the ECB record, while OFB and CTR hang off the CFB record, as their
// classes derive from TARC2_CFB.
RC2_RECORD(TARC2_ECB, TBlockCipher::ClassRef(), cmECB, 0, nullptr)
RC2_RECORD(TARC2_CBC, &kTARC2_ECB, cmCBC, 1, OidCBC)
RC2_RECORD(TARC2_ABC, &kTARC2_ECB, cmABC, 2, nullptr)
RC2_RECORD(TARC2_CFB, &kTARC2_ECB, cmCFB, 1, nullptr)
RC2_RECORD(TARC2_OFB, &kTARC2_CFB, cmOFB, 1, nullptr)
RC2_RECORD(TARC2_CTR, &kTARC2_CFB, cmCTR, 1, nullptr)
#undef RC2_RECORD

}  // namespace

TCipherClass TARC2_ECB::ClassRef() { return &kTARC2_ECB; }
TCipherClass TARC2_CBC::ClassRef() { return &kTARC2_CBC; }
TCipherClass TARC2_ABC::ClassRef() { return &kTARC2_ABC; }
TCipherClass TARC2_CFB::ClassRef() { return &kTARC2_CFB; }
TCipherClass TARC2_OFB::ClassRef() { return &kTARC2_OFB; }
TCipherClass TARC2_CTR::ClassRef() { return &kTARC2_CTR; }

void RegisterArc2() {
    RegisterCipherClass(TARC2_ECB::ClassRef());
    RegisterCipherClass(TARC2_ABC::ClassRef());
    RegisterCipherClass(TARC2_CBC::ClassRef());
    RegisterCipherClass(TARC2_CFB::ClassRef());
    RegisterCipherClass(TARC2_CTR::ClassRef());
    RegisterCipherClass(TARC2_OFB::ClassRef());
}

// OFB and CTR inherit this, so all three feedback modes get a mode ratio of 8 after the ECB set-up
// has run.
void TARC2_CFB::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {
    TARC2_ECB::DoCreate(Key, Count, VectorSize);
    SetModeRatio(8);
}

TARC2_ECB::~TARC2_ECB() { TARC2_ECB::CleanUp(); }

// SetUp also runs this first, so key words of an earlier key never survive a new set-up.
void TARC2_ECB::CleanUp() {
    SecureWipe(FK, sizeof FK);
    SecureWipe(FIVArea, sizeof FIVArea);
}

void TARC2_ECB::SetUp(const void* Key, int32_t Count, int32_t) {
    CleanUp();
    // A Count outside 1..128 throws before Key is read; the memcpy into the 128-byte buffer below
    // relies on this bound.
    if (Count < 1 || Count > 128) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "ARC2: Invalid key size - %d", int(Count));
        throw platform::Exception(msg);
    }
    uint8_t b[128];
    std::memcpy(b, Key, size_t(Count));
    // t1 is the effective key length in bits (8 × Count while FEffectiveBits is 0), t8 is the same
    // in whole bytes rounded up, and tm masks the bits kept in the top byte. Example: Count 5
    // gives t1 40, t8 5 and tm 255, while an effective length of 63 bits would give t8 8 and tm
    // 127.
    const int32_t t1 = FEffectiveBits ? FEffectiveBits : 8 * Count;
    const int32_t t8 = (t1 + 7) / 8;
    const uint8_t tm = (t1 % 8) ? uint8_t((1u << (t1 % 8)) - 1) : 255;
    // In the forward expansion, each byte past the key is the table entry for the previous byte
    // plus the byte Count places back, summed mod 256 by the uint8_t cast. With Count 128 the loop
    // does nothing.
    for (int32_t i = Count; i < 128; ++i) b[i] = kPiTable[uint8_t(b[i - 1] + b[i - Count])];
    // Cuts the byte at 128 − t8 down to the effective bits; with tm 255 this is only a table
    // lookup.
    b[128 - t8] = kPiTable[b[128 - t8] & tm];
    // The backward pass runs from 127 − t8 down to 0, so each byte is rebuilt from its already
    // rebuilt successor and the byte t8 places ahead.
    for (int32_t i = 127 - t8; i >= 0; --i) b[i] = kPiTable[b[i + 1] ^ b[i + t8]];
    // FK[i] takes b[2i] as its low byte and b[2i+1] as its high byte.
    for (int i = 0; i < 64; ++i) FK[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    SecureWipe(b, sizeof b);
}

void TARC2_ECB::EncryptBlock(void* Block) {
    auto* p = static_cast<uint8_t*>(Block);
    uint16_t r[4];
    // Words are read little-endian: p[0] is the low byte of r[0].
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
    int j = 0;
    for (int round = 0; round < 16; ++round) {
        // Each line updates one word from the other three as they stand, so r[1] already sees the
        // new r[0]. j runs from 0 to 63 over the 16 rounds, four key words per round.
        r[0] = Rol16(uint16_t(r[0] + FK[j++] + (r[3] & r[2]) + (~r[3] & r[1])), 1);
        r[1] = Rol16(uint16_t(r[1] + FK[j++] + (r[0] & r[3]) + (~r[0] & r[2])), 2);
        r[2] = Rol16(uint16_t(r[2] + FK[j++] + (r[1] & r[0]) + (~r[1] & r[3])), 3);
        r[3] = Rol16(uint16_t(r[3] + FK[j++] + (r[2] & r[1]) + (~r[2] & r[0])), 5);
        // Mashing follows the 5th and 11th rounds. Each word adds the key word picked by the low
        // six bits of its neighbour, so the FK index stays within 0..63.
        if (round == 4 || round == 10) {
            r[0] = uint16_t(r[0] + FK[r[3] & 63]);
            r[1] = uint16_t(r[1] + FK[r[0] & 63]);
            r[2] = uint16_t(r[2] + FK[r[1] & 63]);
            r[3] = uint16_t(r[3] + FK[r[2] & 63]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        p[2 * i] = uint8_t(r[i]);
        p[2 * i + 1] = uint8_t(r[i] >> 8);
    }
}

void TARC2_ECB::DecryptBlock(void* Block) {
    auto* p = static_cast<uint8_t*>(Block);
    uint16_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
    // j starts at 63 and counts down, so each round takes its four key words in the reverse of
    // EncryptBlock's order.
    int j = 63;
    for (int round = 15; round >= 0; --round) {
        // Each word is undone by rotating right by the same count, then subtracting its key word
        // and the choice term, whose inputs are words not yet undone in this round.
        r[3] = uint16_t(Ror16(r[3], 5) - FK[j--] - (r[2] & r[1]) - (~r[2] & r[0]));
        r[2] = uint16_t(Ror16(r[2], 3) - FK[j--] - (r[1] & r[0]) - (~r[1] & r[3]));
        r[1] = uint16_t(Ror16(r[1], 2) - FK[j--] - (r[0] & r[3]) - (~r[0] & r[2]));
        r[0] = uint16_t(Ror16(r[0], 1) - FK[j--] - (r[3] & r[2]) - (~r[3] & r[1]));
        // Rounds 5 and 11 are reached right after undoing the rounds that followed the mashes at
        // rounds 4 and 10 in EncryptBlock. The words are unmashed in reverse order, r[3] first.
        if (round == 5 || round == 11) {
            r[3] = uint16_t(r[3] - FK[r[2] & 63]);
            r[2] = uint16_t(r[2] - FK[r[1] & 63]);
            r[1] = uint16_t(r[1] - FK[r[0] & 63]);
            r[0] = uint16_t(r[0] - FK[r[3] & 63]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        p[2 * i] = uint8_t(r[i]);
        p[2 * i + 1] = uint8_t(r[i] >> 8);
    }
}

}  // namespace crypto
