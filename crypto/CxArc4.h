#pragma once
// The ARC4 stream cipher: a 256-byte permutation keyed once, then one
// keystream byte per data byte. Its vector is the permutation itself.
#include "crypto/CxModes.h"

namespace crypto {

class TARC4 : public TCipher {
    MARAVEL_CX_CLASS()
    ~TARC4() override;

    void CleanUp() override;
    // Keys of 1 to 256 bytes (longer material: its first 256 bytes); an
    // empty key is refused.
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    void Encrypt(void* Buf, int32_t Count) override { Crypt(static_cast<uint8_t*>(Buf), Count); }
    void Decrypt(void* Buf, int32_t Count) override { Crypt(static_cast<uint8_t*>(Buf), Count); }
    // The permutation (the indexes are not part of it).
    std::string GetVector() const override;
    // At least 256 bytes: the first 256 become the permutation and both
    // indexes restart at 0.
    void SetVector(const std::string& Value) override;

protected:
    void DoCreateClone(const TCipher& Source) override;
    void Crypt(uint8_t* P, int32_t Count);

    uint8_t FS[256] = {};
    uint8_t FI = 0, FJ = 0;
};

namespace detail {
// The generator in plain C++ over a permutation, from indexes i and j
// (updated): the reference the machine-specific loop of TARC4 is checked
// against.
void Arc4Portable(uint8_t* S, uint32_t& I, uint32_t& J, uint8_t* P, size_t Count);
}  // namespace detail

// Start-up of the module: registers TARC4.
void RegisterArc4();

}  // namespace crypto
