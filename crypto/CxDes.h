#pragma once
// DES and triple DES (two- and three-key EDE) in every mode of the cipher
// frame and the two pipelined feedback modes; the length of the key
// material decides which of the three an instance runs.
#include "crypto/CxModes.h"

namespace crypto {

// Sets bit 0 of each of the Len bytes so that the byte has odd parity.
void SetDESParity(void* Key, int32_t Len) noexcept;

class T3DES_ECB : public TBlockCipher {
    MARAVEL_CX_CLASS()
    T3DES_ECB() { FIV = FIVArea; }
    ~T3DES_ECB() override;

    void CleanUp() override;
    // 1 to 8 bytes: single DES; 9 to 16: two-key EDE; more: three-key EDE
    // over the first 24 bytes (shorter material zero-padded).
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    void EncryptBlock(void* Block) override;
    void DecryptBlock(void* Block) override;
    void EncryptBlockToDst(void* Dst, const void* Src) override;
    void DecryptBlockToDst(void* Dst, const void* Src) override;
    bool SingleDES() const { return !FEde; }

protected:
    void DoCreateClone(const TCipher& Source) override;

    uint8_t FIVArea[24] = {};
    // Encryption path E-K1, D-K2, E-K3, then decryption path D-K3, E-K2,
    // D-K1; each 16 round keys in the form the round function reads.
    uint32_t FKeys[6][32] = {};
    bool FEde = false;
};

MARAVEL_CX_MODE_CLASSES(T3DES)

// Start-up of the module: registers the eight classes.
void RegisterDes();

}  // namespace crypto
