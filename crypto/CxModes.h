#pragma once
// What the cipher modules share: the class records' virtual constructor, the
// declaration of a family's mode classes, and the two pipelined feedback
// modes for any block size.
#include <cstdint>
#include <cstring>

#include "crypto/SecUtils.h"

namespace crypto {

#define MARAVEL_CX_CLASS()                                      \
public:                                                         \
    static TCipherClass ClassRef();                             \
    TCipherClass ClassType() const override { return ClassRef(); }

// The mode classes of a block-cipher family over its ECB class F##_ECB:
// F_ECB <- F_CFB <- F_OFB, F_PCFB; F_ECB <- F_PipedPCFB, F_ABC, F_CTR, F_CBC.
// CFB and OFB set their mode ratio to CfbRatio before keying; PCFB sets
// PcfbFirst, runs the CFB constructor and then sets PcfbThen (0: none).
#define MARAVEL_CX_MODE_CLASSES(F)                                                   \
    class F##_CFB : public F##_ECB {                                                 \
        MARAVEL_CX_CLASS()                                                           \
    protected:                                                                       \
        void DoCreate(const void* Key, int32_t Count, int32_t VectorSize) override;  \
    };                                                                               \
    class F##_OFB : public F##_CFB {                                                 \
        MARAVEL_CX_CLASS()                                                           \
    };                                                                               \
    class F##_PCFB : public F##_CFB {                                                \
        MARAVEL_CX_CLASS()                                                           \
        void Encrypt(void* Buf, int32_t Count) override;                             \
        void Decrypt(void* Buf, int32_t Count) override;                             \
                                                                                     \
    protected:                                                                       \
        void DoCreate(const void* Key, int32_t Count, int32_t VectorSize) override;  \
    };                                                                               \
    class F##_PipedPCFB : public F##_ECB {                                           \
        MARAVEL_CX_CLASS()                                                           \
        void Encrypt(void* Buf, int32_t Count) override;                             \
        void Decrypt(void* Buf, int32_t Count) override;                             \
    };                                                                               \
    class F##_ABC : public F##_ECB {                                                 \
        MARAVEL_CX_CLASS()                                                           \
    };                                                                               \
    class F##_CTR : public F##_ECB {                                                 \
        MARAVEL_CX_CLASS()                                                           \
    };                                                                               \
    class F##_CBC : public F##_ECB {                                                 \
        MARAVEL_CX_CLASS()                                                           \
    };

namespace detail {

// Words of the block functions.
inline uint32_t LoadBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void StoreBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t LoadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // little-endian machine words
    return v;
}
inline void StoreLE32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
constexpr uint32_t Rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The identifier 1.3.6.1.4.1.12847.1.Number of the private arc (Number
// below 256).
const char* PrivateOid(int Number);

template <class T>
TCipher* NewCipher() {
    return new T();
}

// PCFB over a register of Bs bytes at Reg: the register is replaced by its
// encryption, Ratio bytes of it are the keystream of a segment, then the
// register shifts left by the segment and takes its cipher text. A ratio
// outside 1..Bs-1 means half a block.
void CryptPCFB(TBlockCipher& C, uint8_t* Reg, int32_t Bs, int32_t Ratio, uint8_t* P, int32_t Count,
               bool Decrypting);
// PipedPCFB over the IV area (two registers and a scratch block of Bs
// bytes each); sums are Bs-byte little-endian integers.
void CryptPipedPCFB(TBlockCipher& C, uint8_t* Area, int32_t Bs, uint8_t* P, int32_t Count, bool Decrypting);

}  // namespace detail

}  // namespace crypto

// The definitions of a family's mode classes: DoCreate of CFB and PCFB, the
// PCFB loops and the class records, given the family's constants.
#define MARAVEL_CX_MODE_DEFINITIONS(F, CfbRatio, PcfbFirst, PcfbThen)                                     \
    void F##_CFB::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {                          \
        SetModeRatio(CfbRatio);                                                                           \
        F##_ECB::DoCreate(Key, Count, VectorSize);                                                        \
    }                                                                                                     \
    void F##_PCFB::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {                         \
        if (PcfbFirst) SetModeRatio(PcfbFirst);                                                           \
        F##_CFB::DoCreate(Key, Count, VectorSize);                                                        \
        if (PcfbThen) SetModeRatio(PcfbThen);                                                             \
    }                                                                                                     \
    void F##_PCFB::Encrypt(void* Buf, int32_t Count) {                                                    \
        detail::CryptPCFB(*this, FIV, BlockSize(), FModeRatio, static_cast<uint8_t*>(Buf), Count, false); \
    }                                                                                                     \
    void F##_PCFB::Decrypt(void* Buf, int32_t Count) {                                                    \
        detail::CryptPCFB(*this, FIV, BlockSize(), FModeRatio, static_cast<uint8_t*>(Buf), Count, true);  \
    }                                                                                                     \
    void F##_PipedPCFB::Encrypt(void* Buf, int32_t Count) {                                               \
        detail::CryptPipedPCFB(*this, FIV, BlockSize(), static_cast<uint8_t*>(Buf), Count, false);        \
    }                                                                                                     \
    void F##_PipedPCFB::Decrypt(void* Buf, int32_t Count) {                                               \
        detail::CryptPipedPCFB(*this, FIV, BlockSize(), static_cast<uint8_t*>(Buf), Count, true);         \
    }

// The class references of a family's ECB class and its mode classes, whose
// records are k##F##_ECB ... k##F##_CBC.
#define MARAVEL_CX_CLASS_REFS(F)                                              \
    TCipherClass F##_ECB::ClassRef() { return &k##F##_ECB; }                 \
    TCipherClass F##_CFB::ClassRef() { return &k##F##_CFB; }                 \
    TCipherClass F##_OFB::ClassRef() { return &k##F##_OFB; }                 \
    TCipherClass F##_PCFB::ClassRef() { return &k##F##_PCFB; }               \
    TCipherClass F##_PipedPCFB::ClassRef() { return &k##F##_PipedPCFB; }     \
    TCipherClass F##_ABC::ClassRef() { return &k##F##_ABC; }                 \
    TCipherClass F##_CTR::ClassRef() { return &k##F##_CTR; }                 \
    TCipherClass F##_CBC::ClassRef() { return &k##F##_CBC; }

// Registers the family in the order ECB, ABC, CBC, CFB, CTR, OFB, PCFB,
// PipedPCFB.
#define MARAVEL_CX_REGISTER_FAMILY(F)                \
    RegisterCipherClass(F##_ECB::ClassRef());        \
    RegisterCipherClass(F##_ABC::ClassRef());        \
    RegisterCipherClass(F##_CBC::ClassRef());        \
    RegisterCipherClass(F##_CFB::ClassRef());        \
    RegisterCipherClass(F##_CTR::ClassRef());        \
    RegisterCipherClass(F##_OFB::ClassRef());        \
    RegisterCipherClass(F##_PCFB::ClassRef());       \
    RegisterCipherClass(F##_PipedPCFB::ClassRef());
