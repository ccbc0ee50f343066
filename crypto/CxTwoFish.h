#pragma once
// Twofish (128-bit blocks, 128-, 192- and 256-bit keys) in every mode of the
// cipher frame and the two pipelined feedback modes, with fully keyed
// S-box tables.
#include "crypto/CxModes.h"

namespace crypto {

class TTwoFish_ECB : public TBlockCipher {
    MARAVEL_CX_CLASS()
    TTwoFish_ECB() { FIV = FIVArea; }
    ~TTwoFish_ECB() override;

    void CleanUp() override;
    // Any length: material beyond 32 bytes is cut, shorter keys are padded
    // with zeros to 16, 24 or 32 bytes.
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    void EncryptBlock(void* Block) override;
    void DecryptBlock(void* Block) override;
    void EncryptBlockToDst(void* Dst, const void* Src) override;
    void DecryptBlockToDst(void* Dst, const void* Src) override;

protected:
    void DoCreateClone(const TCipher& Source) override;

    uint32_t FSubKeys[40] = {};
    // Each entry the MDS product of the key-dependent S-box output.
    uint32_t FSBox[4][256] = {};
    alignas(16) uint8_t FIVArea[48] = {};
};

MARAVEL_CX_MODE_CLASSES(TTwoFish)

// Start-up of the module: registers the eight classes.
void RegisterTwoFish();

}  // namespace crypto
