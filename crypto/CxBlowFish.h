#pragma once
// Blowfish (64-bit blocks, keys of 1 to 72 effective bytes) in every mode of
// the cipher frame and the two pipelined feedback modes.
#include "crypto/CxModes.h"

namespace crypto {

class TBlowFish_ECB : public TBlockCipher {
    MARAVEL_CX_CLASS()
    TBlowFish_ECB() { FIV = FIVArea; }
    ~TBlowFish_ECB() override;

    void CleanUp() override;
    // The published schedule; the key bytes are used cyclically, so only the
    // first 72 count. Empty key material is refused.
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;
    void EncryptBlock(void* Block) override;
    void DecryptBlock(void* Block) override;
    void EncryptBlockToDst(void* Dst, const void* Src) override;
    void DecryptBlockToDst(void* Dst, const void* Src) override;

protected:
    void DoCreateClone(const TCipher& Source) override;
    void EncryptWords(uint32_t& L, uint32_t& R) const;
    void DecryptWords(uint32_t& L, uint32_t& R) const;

    uint8_t FIVArea[24] = {};
    // The P-array (18 words) followed by the four S-boxes (256 words each).
    uint32_t FState[18 + 4 * 256] = {};
};

MARAVEL_CX_MODE_CLASSES(TBlowFish)

// Start-up of the module: registers the eight classes.
void RegisterBlowFish();

}  // namespace crypto
