/*
 * Declares an ECB base class that owns the Rijndael key schedule and a 48-byte vector buffer, and
 * mode classes derived from it that reuse that schedule. The mode classes mostly override only
 * Encrypt and Decrypt; CFB and PCFB also override DoCreate, and TAES_Wrap overrides CleanUp. A
 * local macro gives each class a static ClassRef and a matching ClassType override, and is
 * undefined once the classes are declared.
 */
#pragma once
// AES (128-bit Rijndael) in every mode of the cipher frame, the two
// pipelined feedback modes, and AES key wrap.
#include "crypto/SecUtils.h"

namespace crypto {

// Ends with a public label, so members written after the macro in each class are public until a
// later access label.
#define MARAVEL_CIPHER_CLASS()                                  \
public:                                                         \
    static TCipherClass ClassRef();                             \
    TCipherClass ClassType() const override { return ClassRef(); }

class TRijndael_ECB : public TBlockCipher {
    MARAVEL_CIPHER_CLASS()
    TRijndael_ECB() { FIV = FIVArea; }
    ~TRijndael_ECB() override;

    void CleanUp() override;
    // The key schedule; 1 to 32 bytes of key material (zero-padded to 16,
    // 24 or 32 bytes).
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    void EncryptBlock(void* Block) override;
    void DecryptBlock(void* Block) override;
    void EncryptBlockToDst(void* Dst, const void* Src) override;
    void DecryptBlockToDst(void* Dst, const void* Src) override;
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;

    int32_t Rounds() const { return FNr; }

protected:
    void DoCreateClone(const TCipher& Source) override;
    void EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t N);
    void DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t N);

    // The constructor points FIV at this buffer, so the vector's storage sits inside each cipher
    // object.
    alignas(16) uint8_t FIVArea[48] = {};
    int32_t FNr = 0;
    // Room for 15 round keys, enough for 14 rounds with a 32-byte key; FNr holds the round count,
    // which Rounds returns.
    alignas(32) uint32_t FEncKey[15][8] = {};
    alignas(32) uint32_t FDecKey[15][8] = {};
};

class TRijndael_CFB : public TRijndael_ECB {
    MARAVEL_CIPHER_CLASS()
    void Encrypt(void* Buf, int32_t Count) override { TBlockCipher::Encrypt(Buf, Count); }
    void Decrypt(void* Buf, int32_t Count) override { TBlockCipher::Decrypt(Buf, Count); }

protected:
    void DoCreate(const void* Key, int32_t Count, int32_t VectorSize) override;
};

// Declares only its own class reference; all cipher code comes from TRijndael_CFB.
class TRijndael_OFB : public TRijndael_CFB {
    MARAVEL_CIPHER_CLASS()
};

class TRijndael_PCFB : public TRijndael_CFB {
    MARAVEL_CIPHER_CLASS()
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;

protected:
    void DoCreate(const void* Key, int32_t Count, int32_t VectorSize) override;
    void Crypt(uint8_t* P, int32_t Count, bool Decrypting);
};

// Derives from ECB, not CFB, so it does not inherit TRijndael_PCFB's DoCreate or CFB's forwarding.
class TRijndael_PipedPCFB : public TRijndael_ECB {
    MARAVEL_CIPHER_CLASS()
    void Encrypt(void* Buf, int32_t Count) override { Crypt(static_cast<uint8_t*>(Buf), Count, false); }
    void Decrypt(void* Buf, int32_t Count) override { Crypt(static_cast<uint8_t*>(Buf), Count, true); }

protected:
    // Runs both directions; Decrypting selects which one.
    void Crypt(uint8_t* P, int32_t Count, bool Decrypting);
};

class TRijndael_ABC : public TRijndael_ECB {
    MARAVEL_CIPHER_CLASS()
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;
};

class TRijndael_CTR : public TRijndael_ECB {
    MARAVEL_CIPHER_CLASS()
    void Encrypt(void* Buf, int32_t Count) override { Crypt(static_cast<uint8_t*>(Buf), Count); }
    void Decrypt(void* Buf, int32_t Count) override { Crypt(static_cast<uint8_t*>(Buf), Count); }

protected:
    // Serves both Encrypt and Decrypt, since counter mode applies the same keystream operation
    // either way.
    void Crypt(uint8_t* P, int32_t Count);
};

class TRijndael_CBC : public TRijndael_ECB {
    MARAVEL_CIPHER_CLASS()
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;
};

// RFC 3394 key wrap with the integrity register A kept in the vector.
class TAES_Wrap : public TRijndael_ECB {
    MARAVEL_CIPHER_CLASS()
    // Also resets the vector to A6 A6 A6 A6 A6 A6 A6 A6.
    void CleanUp() override;
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;
};

#undef MARAVEL_CIPHER_CLASS

// Start-up of the module: registers the nine classes.
void RegisterRijndael();

}  // namespace crypto
