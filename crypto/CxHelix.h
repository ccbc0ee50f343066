#pragma once
// The Helix stream cipher with its built-in MAC: keys of up to 32 bytes, a
// 16-byte nonce per message, a 128-bit MAC, encryption and authentication
// in one pass over 32-bit little-endian words.
#include "crypto/CxModes.h"

namespace crypto {

class THelix : public TCipherMAC {
    MARAVEL_CX_CLASS()
    ~THelix() override;

    void CleanUp() override;
    // Any length; material beyond 32 bytes is ignored. A nonce must follow.
    void SetUp(const void* Key, int32_t Count, int32_t VectorSize) override;
    // Starts a message with a 16-byte nonce; any other length is refused.
    void SetVector(const std::string& Value) override;
    std::string GetVector() const override;
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;
    // Authenticated, not encrypted; an odd length does not end the message.
    void AuthenticateData(const void* Data, int32_t Count) override;
    // The MAC of the message so far; the message ends with the first call.
    std::string GetMac() override;
    int32_t MacSize() const override { return 16; }

protected:
    void DoCreateClone(const TCipher& Source) override;

private:
    // One word: returns the keystream word and mixes Plain into the state.
    uint32_t Block(uint32_t Plain);
    void CryptWords(uint8_t* P, int32_t Count, bool Decrypting);

    struct TState {
        uint32_t N[8];
        uint32_t K[8];
        uint32_t Z[5];
        uint32_t KeyLen;
        uint64_t Counter;
    } FState{};
    uint8_t FTail = 0;
    std::string FMac;
};

// Start-up of the module: registers THelix.
void RegisterHelix();

}  // namespace crypto
