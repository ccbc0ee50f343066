#pragma once
// RSA with PKCS#1 v1.5 blocks over the library's own big integers, keys
// stored as a SEQUENCE of two INTEGERs, and the protected-value text format.
//
// Byte layout that every stored value depends on:
//  - A cipher block is c = m^e mod n written least significant byte first,
//    padded with zero bytes at its high end to the block size.
//  - The encoded message m of d data bytes, seen most significant byte
//    first, is 00 02, (block - 3 - d) padding bytes of 1 .. 253, 00, then the
//    data bytes in reverse order (the first data byte is m's lowest byte).
//  - A key record is 30 len, 02 len modulus, 02 len exponent; the INTEGER
//    contents hold the number least significant byte first, with a 00 put in
//    front when the lowest byte is above 128.
//  - A protected text is Base64 of the concatenated cipher blocks.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auxcipher/AxBigInt.h"

namespace auxcipher {

enum class TAxAsymKeySize { aks128, aks256, aks512, aks768, aks1024 };
constexpr TAxAsymKeySize aks128 = TAxAsymKeySize::aks128;
constexpr TAxAsymKeySize aks256 = TAxAsymKeySize::aks256;
constexpr TAxAsymKeySize aks512 = TAxAsymKeySize::aks512;
constexpr TAxAsymKeySize aks768 = TAxAsymKeySize::aks768;
constexpr TAxAsymKeySize aks1024 = TAxAsymKeySize::aks1024;

// Modulus and cipher block size in bytes (16 .. 128), and the plain block
// size (11 bytes less).
int32_t CipherBlockSize(TAxAsymKeySize size);
int32_t PlainBlockSize(TAxAsymKeySize size);

// Largest key record, in bytes.
constexpr int32_t MaxKeyRecordSize = 4096;

class TAxBase {
public:
    virtual ~TAxBase() = default;
    // Always "2.07"; writing it does nothing.
    std::string Version() const { return "2.07"; }
    void SetVersion(const std::string&) {}
};
class TAxBaseComponent : public TAxBase {};

class TAxCipher : public TAxBaseComponent {
public:
    virtual void DecryptFile(const std::string& inFile, const std::string& outFile) = 0;
    virtual void DecryptStream(std::string_view in, std::string& out) = 0;
    virtual std::string DecryptText(std::string_view text) = 0;
    virtual void EncryptFile(const std::string& inFile, const std::string& outFile) = 0;
    virtual void EncryptStream(std::string_view in, std::string& out) = 0;
    virtual std::string EncryptText(std::string_view text) = 0;
    virtual int64_t CipherSizeFor(int32_t plainSize) = 0;
};

class TAxAsymmetricCipher : public TAxCipher {
public:
    TAxAsymKeySize KeySize() const { return FKeySize; }
    virtual void SetKeySize(TAxAsymKeySize value) { FKeySize = value; }
    virtual void GenerateKeyPair() = 0;

protected:
    TAxAsymKeySize FKeySize = aks512;
};

class TAxAsymmetricKey {
public:
    explicit TAxAsymmetricKey(TAxAsymKeySize keySize) : FKeySize(keySize) {}
    virtual ~TAxAsymmetricKey();
    TAxAsymKeySize KeySize() const { return FKeySize; }
    virtual void SetKeySize(TAxAsymKeySize value) { FKeySize = value; }
    // Writes the record into buffer (room for `length` bytes); returns the
    // record's length and sets `length` to it.
    virtual int32_t EncodeKey(uint8_t* buffer, int32_t& length) = 0;
    // Reads a record; true when every byte was used.
    virtual bool DecodeKey(const uint8_t* buffer, int32_t length) = 0;
    virtual void Assign(const TAxAsymmetricKey& source);

    // Without a pass phrase the stream holds the record as it is; with one,
    // the record under Blowfish keyed by the MD5 digest of the pass phrase.
    // A stream over 4097 bytes is "Invalid Asymmetric Key".
    void LoadKeyFromStream(std::string_view stream);
    void StoreKeyToStream(std::string& stream);
    void LoadKeyFromFile(const std::string& name);
    void StoreKeyToFile(const std::string& name);

    platform::TSecureBytes Passphrase;

protected:
    TAxAsymKeySize FKeySize;
};

class TAxRSAKey : public TAxAsymmetricKey {
public:
    explicit TAxRSAKey(TAxAsymKeySize keySize);
    void SetKeySize(TAxAsymKeySize value) override { FKeySize = value; }
    int32_t EncodeKey(uint8_t* buffer, int32_t& length) override;
    bool DecodeKey(const uint8_t* buffer, int32_t length) override;
    void Assign(const TAxAsymmetricKey& source) override;

    TAxBigInt Modulus;
    TAxBigInt Exponent;
};

class TAxRSA : public TAxAsymmetricCipher {
public:
    // Progress of key generation; setting abort ends it.
    using TAxProgressEvent = std::function<void(TAxRSA& sender, bool& abort)>;

    TAxRSA();
    void SetKeySize(TAxAsymKeySize value) override;

    // Public key: encrypt; private key: decrypt.
    void DecryptFile(const std::string& inFile, const std::string& outFile) override;
    void DecryptStream(std::string_view in, std::string& out) override;
    std::string DecryptText(std::string_view text) override;
    // DecryptText with the result in a wiping byte string (a pass phrase).
    platform::TSecureBytes DecryptSecret(std::string_view text);
    void EncryptFile(const std::string& inFile, const std::string& outFile) override;
    void EncryptStream(std::string_view in, std::string& out) override;
    std::string EncryptText(std::string_view text) override;
    int64_t CipherSizeFor(int32_t plainSize) override;
    // New keys of KeySize; any failure is "RSA key pair failure" and leaves
    // the old keys in place.
    void GenerateKeyPair() override;

    TAxProgressEvent OnProgress;
    std::unique_ptr<TAxRSAKey> RsaPrivateKey;
    std::unique_ptr<TAxRSAKey> RsaPublicKey;
    uint8_t PrimeTestIterations = 20;
};

// The block-level routines, for the class above and for tests.
// Encrypts d (0 .. plain block size) bytes into one cipher block.
platform::TSecureBytes RsaEncryptBlock(const TAxRSAKey& key, const uint8_t* data, int32_t d);
// Decrypts one cipher block (exactly the cipher block size) to its data.
platform::TSecureBytes RsaDecryptBlock(const TAxRSAKey& key, const uint8_t* cipher);
void RsaStream(std::string_view in, std::string& out, const TAxRSAKey& key, bool encrypting);
std::string RsaText(std::string_view text, const TAxRSAKey& key, bool encrypting);
// Two new keys (private n, d; public n, e). progress may set abort.
void GenerateRsaKeyPair(TAxAsymKeySize keySize, const std::function<void(bool& abort)>& progress,
                        int iterations, std::unique_ptr<TAxRSAKey>& privateKey,
                        std::unique_ptr<TAxRSAKey>& publicKey);

}  // namespace auxcipher
