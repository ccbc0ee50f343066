#pragma once
// RC2 (64-bit blocks, keys of 1 to 128 bytes, effective key bits eight times
// the key length) in the modes that the cipher frame runs.
#include "crypto/CxModes.h"

namespace crypto {

class TARC2_ECB : public TBlockCipher {
    MARAVEL_CX_CLASS()
    TARC2_ECB() { FIV = FIVArea; }
    ~TARC2_ECB() override;

    void CleanUp() override;
    // 1 to 128 bytes; anything else is refused (an instance is never left
    // without a key).
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    void EncryptBlock(void* Block) override;
    void DecryptBlock(void* Block) override;

protected:
    int32_t FEffectiveBits = 0;
    uint16_t FK[64] = {};
    uint8_t FIVArea[24] = {};
};

class TARC2_CBC : public TARC2_ECB {
    MARAVEL_CX_CLASS()
};
class TARC2_ABC : public TARC2_ECB {
    MARAVEL_CX_CLASS()
};
class TARC2_CFB : public TARC2_ECB {
    MARAVEL_CX_CLASS()

protected:
    void DoCreate(const void* Key, int32_t Count, int32_t VectorSize) override;
};
class TARC2_OFB : public TARC2_CFB {
    MARAVEL_CX_CLASS()
};
class TARC2_CTR : public TARC2_CFB {
    MARAVEL_CX_CLASS()
};

// Start-up of the module: registers the six classes.
void RegisterArc2();

}  // namespace crypto
