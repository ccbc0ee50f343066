#pragma once
// Secure wipe and the byte/word helpers of the cipher loops, secret keys, the
// hash family, HMAC and the password-based key derivations, and the cipher
// frame: base classes, generic modes, string padding and the cipher registry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/RefCounted.h"
#include "platform/Startup.h"

namespace crypto {

// ---------------------------------------------------------------------------
// Secure wipe and memory helpers

// Overwrites Count bytes at Buf with 0xFF, 0xAA, 0x55 and finally 0x00, each
// pass over the whole run; nothing happens when Count <= 0. The optimiser
// cannot drop the stores.
void SecureWipe(void* Buf, int32_t Count) noexcept;

void XorBytes(void* Dst, const void* Src, int32_t Count) noexcept;
// Save := A, then A := A xor B. B and Save may be the same buffer.
void XorBytesSave(void* A, const void* B, void* Save, int32_t Count) noexcept;
// A := A xor B and Dst := the same value.
void XorBytesCopy(void* A, const void* B, void* Dst, int32_t Count) noexcept;
// With a = old A: B := B xor D; A := B xor C; D := a.
void XorAbcUnchain(void* A, void* B, const void* C, void* D, int32_t Count) noexcept;
// Dst := Dst xor Src over WordCount 32-bit words (even, at least 2).
void XorDWordPairs(void* Dst, const void* Src, int32_t WordCount) noexcept;
void Xor64(void* Dst, const void* Src) noexcept;
void Xor128(void* Dst, const void* Src) noexcept;
// Sums of little-endian 32-bit words (word 0 lowest), carry out dropped.
void Add64(void* Dst, const void* Src) noexcept;
void Add128(void* Dst, const void* Src) noexcept;
// Adds 1 to the big-endian number held in WordCount 32-bit words.
void IncCounterBE(void* Counter, int32_t WordCount) noexcept;

// Runs Body(Offset) for each whole block of BlockSize bytes in Count bytes and
// returns the bytes those blocks cover. Offsets are compared with what is
// left rather than summed with the block size, so no count up to the largest
// 32-bit value makes them wrap.
template <class TBody>
inline int32_t ForEachWholeBlock(int32_t Count, int32_t BlockSize, TBody&& Body) {
    int32_t i = 0;
    if (BlockSize <= 0) return 0;
    for (; Count - i >= BlockSize; i += BlockSize) Body(i);
    return i;
}

// N as a 32-bit byte count; raises "<What>: Length out of range" when N is
// negative or does not fit.
int32_t CheckedCount(int64_t N, const char* What);

// Page locking, best effort: false when the system refuses.
bool LockMemory(const void* Addr, size_t Size) noexcept;
void UnlockMemory(const void* Addr, size_t Size) noexcept;

// Use of the processor's SHA and AES instructions. Chosen at run time; the
// portable code runs when the processor lacks them or when they are switched
// off (the tests run both ways).
bool CpuCryptoSupported() noexcept;
bool CpuCryptoEnabled() noexcept;
void SetCpuCryptoEnabled(bool Enabled) noexcept;

namespace detail {
// SHA-384/512 on processors with AVX-512: the message schedule uses its
// rotates (else the AVX2 schedule, when the processor instructions are on).
// For the tests, which run the wide, the AVX2 and the portable path alike.
bool WideSha512Supported() noexcept;
void SetWideSha512Enabled(bool Enabled) noexcept;
}  // namespace detail

// ---------------------------------------------------------------------------
// Secret keys

class IKey : public virtual platform::TRefCounted {
public:
    virtual std::string AlgorithmName() const = 0;
};

class ISecretKey : public virtual IKey {
public:
    virtual void AddTruncKeyAt(const ISecretKey* Other, int32_t Pos, uint8_t Carry) = 0;
    virtual void* Key() const = 0;
    virtual uint8_t* KeyBytes() const = 0;
    virtual int32_t KeyLen() const = 0;
    virtual int32_t VectorSize() const = 0;
    virtual void SetKey(const void* Buf, int32_t Len, int32_t VectorSize) = 0;
    virtual void SetKeyAt(const ISecretKey* Other, int32_t Pos) = 0;
    virtual void SetKeyStr(const std::string& S, bool AsBMP) = 0;
    virtual void SetKeyStrAt(const std::string& S, int32_t Pos) = 0;
    virtual void SetLength(int32_t N) = 0;
    virtual void SetTruncKeyAt(const ISecretKey* Other, int32_t Pos) = 0;
    virtual void SetVectorSize(int32_t Value) = 0;
    virtual void XORKeyAt(const ISecretKey* Other, int32_t Pos) = 0;
};

using IKeyRef = platform::TRef<IKey>;
using ISecretKeyRef = platform::TRef<ISecretKey>;

class TSecretKey : public virtual ISecretKey {
public:
    // An empty key carrying the given name ("Create").
    explicit TSecretKey(std::string AlgorithmName = std::string());
    ~TSecretKey() override;
    TSecretKey(const TSecretKey&) = delete;
    TSecretKey& operator=(const TSecretKey&) = delete;

    // A copy of Len bytes at Buf; Len < 0: the zero-terminated bytes at Buf.
    static ISecretKeyRef CreateStr(const void* Buf, int32_t Len);
    // Big-endian two-byte form of Len code units plus the terminating zero;
    // Len -1: the units before the terminating zero. Raises before reading
    // Str when the form would not fit a 32-bit length.
    static ISecretKeyRef CreateBMPStr(const char16_t* Str, int32_t Len);

    std::string AlgorithmName() const override { return FAlgorithmName; }
    void AddTruncKeyAt(const ISecretKey* Other, int32_t Pos, uint8_t Carry) override;
    void* Key() const override { return FKey; }
    uint8_t* KeyBytes() const override { return FKey; }
    int32_t KeyLen() const override { return FKeyLen; }
    int32_t VectorSize() const override { return FVectorSize; }
    void SetKey(const void* Buf, int32_t Len, int32_t VectorSize) override;
    void SetKeyAt(const ISecretKey* Other, int32_t Pos) override;
    void SetKeyStr(const std::string& S, bool AsBMP) override;
    void SetKeyStrAt(const std::string& S, int32_t Pos) override;
    void SetLength(int32_t N) override;
    void SetTruncKeyAt(const ISecretKey* Other, int32_t Pos) override;
    void SetVectorSize(int32_t Value) override { FVectorSize = Value; }
    void XORKeyAt(const ISecretKey* Other, int32_t Pos) override;

protected:
    // Wipes and frees the buffer.
    void CleanUp() noexcept;

private:
    std::string FAlgorithmName;
    uint8_t* FKey = nullptr;
    int32_t FKeyLen = 0;
    int32_t FVectorSize = 0;
};

// ---------------------------------------------------------------------------
// Hash family

enum THashAlgorithm : uint8_t {
    haSHA1 = 0,
    haMD5 = 1,
    haRipeMD160 = 2,
    haSHA256 = 3,
    haSHA384 = 4,
    haSHA512 = 5,
    haMD2 = 6,
    haSHA224 = 7,
    haNull = 8,
    haDefault = 9,
};

class THash;

// What a hash class tells before any instance exists; THashClass is a
// pointer to one of these constant records.
struct THashClassRec {
    const char* FClassName;
    THashAlgorithm FAlgorithm;
    int32_t FDigestSize;
    const uint8_t* FDigestInfoPrefix;
    int32_t FDigestInfoPrefixLen;
    THash* (*FNewInstance)();

    const char* ClassName() const { return FClassName; }
    THashAlgorithm Algorithm() const { return FAlgorithm; }
    int32_t DigestSize() const { return FDigestSize; }
    const uint8_t* DigestInfoPrefix() const { return FDigestInfoPrefix; }
    int32_t DigestInfoPrefixLen() const { return FDigestInfoPrefixLen; }
    // The virtual constructor: a new instance that has absorbed Count bytes.
    std::unique_ptr<THash> Create(const void* Data = nullptr, int64_t Count = 0) const;
};
using THashClass = const THashClassRec*;

class THash {
public:
    virtual ~THash() = default;
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;

    virtual THashClass ClassType() const = 0;
    // The abstract class's own answers.
    static THashClass ClassRef();

    virtual std::string GetDigestStr() const = 0;
    virtual void CleanUp() = 0;
    virtual void Done(void* Digest) = 0;
    virtual void GetChainingState(void* State) const = 0;
    virtual void HashData(const void* Data, int64_t Count) = 0;
    void SetUp() {
        CleanUp();
        Init();
    }
    virtual void SetChainingState(const void* State) = 0;

    // Class functions read through the instance's class.
    THashAlgorithm Algorithm() const { return ClassType()->Algorithm(); }
    int32_t DigestSize() const { return ClassType()->DigestSize(); }
    const uint8_t* DigestInfoPrefix() const { return ClassType()->DigestInfoPrefix(); }
    int32_t DigestInfoPrefixLen() const { return ClassType()->DigestInfoPrefixLen(); }
    const char* ClassName() const { return ClassType()->ClassName(); }

protected:
    THash() = default;
    // SetUp, then HashData: the body of the constructors.
    void Start(const void* Data, int64_t Count) {
        SetUp();
        if (Count > 0) HashData(Data, Count);
    }
    virtual void Compress() = 0;
    virtual void Init() = 0;
    struct TNoStart {};
};

// Buffering base of the Merkle-Damgard hashes.
class TBaseHash : public THash {
public:
    ~TBaseHash() override;
    std::string GetDigestStr() const override;
    void CleanUp() override;
    void GetChainingState(void* State) const override;
    void HashData(const void* Data, int64_t Count) override;
    void SetChainingState(const void* State) override;

protected:
    TBaseHash() = default;
    void Compress() override { CompressBlocks(FBuffer, 1); }
    // Processes N whole blocks at P into the chaining state.
    virtual void CompressBlocks(const uint8_t* P, size_t N) = 0;
    virtual int32_t BlockLen() const { return 64; }
    // Padding and length of the 64-byte hashes.
    void FinishMD(void* Digest, bool BigEndianLength);

    int64_t FCount = 0;
    alignas(16) uint8_t FBuffer[128] = {};
    alignas(16) uint8_t FState[64] = {};
};

class TBaseSHA : public TBaseHash {
public:
    void Done(void* Digest) override { FinishMD(Digest, true); }

protected:
    TBaseSHA() = default;
};

class TBaseMD : public TBaseHash {
public:
    void Done(void* Digest) override { FinishMD(Digest, false); }

protected:
    TBaseMD() = default;
};

#define MARAVEL_HASH_CLASS(Name)                               \
public:                                                        \
    static THashClass ClassRef();                              \
    THashClass ClassType() const override { return ClassRef(); }

class TSHA1 : public TBaseSHA {
    MARAVEL_HASH_CLASS(TSHA1)
    explicit TSHA1(const void* Data = nullptr, int64_t Count = 0) { Start(Data, Count); }

protected:
    void Init() override;
    void CompressBlocks(const uint8_t* P, size_t N) override;
};

class TSHA256 : public TBaseSHA {
    MARAVEL_HASH_CLASS(TSHA256)
    explicit TSHA256(const void* Data = nullptr, int64_t Count = 0) { Start(Data, Count); }

protected:
    explicit TSHA256(TNoStart) {}
    void Init() override;
    void CompressBlocks(const uint8_t* P, size_t N) override;
};

class TSHA224 : public TSHA256 {
    MARAVEL_HASH_CLASS(TSHA224)
    explicit TSHA224(const void* Data = nullptr, int64_t Count = 0) : TSHA256(TNoStart{}) { Start(Data, Count); }

protected:
    void Init() override;
};

class TMD5 : public TBaseMD {
    MARAVEL_HASH_CLASS(TMD5)
    explicit TMD5(const void* Data = nullptr, int64_t Count = 0) { Start(Data, Count); }

protected:
    void Init() override;
    void CompressBlocks(const uint8_t* P, size_t N) override;
};

class TRipeMD160 : public TBaseMD {
    MARAVEL_HASH_CLASS(TRipeMD160)
    explicit TRipeMD160(const void* Data = nullptr, int64_t Count = 0) { Start(Data, Count); }

protected:
    void Init() override;
    void CompressBlocks(const uint8_t* P, size_t N) override;
};

class TSHA512 : public TBaseHash {
    MARAVEL_HASH_CLASS(TSHA512)
    explicit TSHA512(const void* Data = nullptr, int64_t Count = 0) { Start(Data, Count); }
    void Done(void* Digest) override;

protected:
    explicit TSHA512(TNoStart) {}
    void Init() override;
    void CompressBlocks(const uint8_t* P, size_t N) override;
    int32_t BlockLen() const override { return 128; }
};

class TSHA384 : public TSHA512 {
    MARAVEL_HASH_CLASS(TSHA384)
    explicit TSHA384(const void* Data = nullptr, int64_t Count = 0) : TSHA512(TNoStart{}) { Start(Data, Count); }

protected:
    void Init() override;
};

class TMD2 : public THash {
    MARAVEL_HASH_CLASS(TMD2)
    explicit TMD2(const void* Data = nullptr, int64_t Count = 0) { Start(Data, Count); }
    ~TMD2() override;
    std::string GetDigestStr() const override;
    void CleanUp() override;
    void Done(void* Digest) override;
    // Not supported: assertion failure.
    void GetChainingState(void* State) const override;
    void HashData(const void* Data, int64_t Count) override;
    void SetChainingState(const void* State) override;

protected:
    void Compress() override;
    void Init() override;

private:
    uint8_t FIndex = 0;
    uint8_t FChecksum[16] = {};
    uint8_t FX[48] = {};
};

#undef MARAVEL_HASH_CLASS

// The class of an algorithm value; nullptr for haNull, haDefault and others.
THashClass HashClassOf(THashAlgorithm A) noexcept;

// MD5 over a state the caller keeps, for code that holds a plain context
// rather than a THash object. TMD5 compresses through Md5Compress too.
struct TMd5State {
    uint32_t State[4];
    uint64_t Count;      // bytes taken so far
    uint8_t Buffer[64];  // the unfinished block
};
void Md5Start(TMd5State& S);
void Md5Add(TMd5State& S, const void* Data, size_t Length);
// Writes the 16 digest bytes and wipes the state.
void Md5Finish(TMd5State& S, uint8_t Digest[16]);
// Processes N whole 64-byte blocks at P into the four chaining words.
void Md5Compress(uint32_t State[4], const uint8_t* P, size_t N);

// ---------------------------------------------------------------------------
// Digest helpers, HMAC and password-based key derivation

std::string DigestString(THashAlgorithm Algorithm, const std::string& S);

void HMACBegin(const void* Key, int32_t KeyLen, THash& H);
void HMACEnd(const void* Key, int32_t KeyLen, THash& H, void* Mac, int32_t MacLen);
void HMACBuf(const void* Key, int32_t KeyLen, const void* Data, int32_t DataLen, THashAlgorithm Algorithm,
             void* Mac, int32_t MacLen);
void HMACKey(const ISecretKey* Key, const void* Data, int32_t DataLen, THashAlgorithm Algorithm, int32_t MacLen,
             ISecretKeyRef& Result);

void PasswordKDFSHA1(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                     int32_t Iterations, int32_t OutLen, ISecretKeyRef& Result);
void PasswordKDFSHA1ToBuf(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                          int32_t Iterations, void* Out, int32_t OutLen);
void PasswordKDFSHA1FromKeys(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                             int32_t OutLen, ISecretKeyRef& Result);
void PasswordKDFSHA256(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                       int32_t Iterations, int32_t OutLen, ISecretKeyRef& Result);
void PasswordKDFSHA256ToBuf(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                            int32_t Iterations, void* Out, int32_t OutLen);
void PasswordKDFSHA256FromKeys(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                               int32_t OutLen, ISecretKeyRef& Result);

void WeakPasswordKDFv2(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                       int32_t Iterations, THashAlgorithm Algorithm, void* Out, int32_t OutLen);
void WeakPasswordKDFv2ToKey(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                            int32_t Iterations, THashAlgorithm Algorithm, int32_t OutLen, ISecretKeyRef& Result);
void WeakPasswordKDFv2FromKeys(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                               THashAlgorithm Algorithm, int32_t OutLen, ISecretKeyRef& Result);

// ---------------------------------------------------------------------------
// Cipher frame

// Mode numbers.
constexpr uint8_t cmECB = 0, cmCFB = 1, cmCBC = 2, cmOFB = 3, cmPCFB = 4, cmPipedPCFB = 5, cmABC = 6,
                  cmCTR = 7, cmKeyWrap = 8;

class TCipher;
struct TCipherClassRec;
using TCipherClass = const TCipherClassRec*;

// What a cipher class tells before any instance exists; TCipherClass is a
// pointer to one of these constant records.
struct TCipherClassRec {
    const char* FClassName;
    TCipherClass FParent;
    bool FBlockCipher;
    int32_t FBlockSize;
    uint8_t FMode;
    uint8_t FAlgorithm;
    const char* FAlgorithmName;
    int32_t FVectorSize;
    int32_t FMaxKeySize;
    int32_t FMinKeySize;
    const char* (*FOID)(int32_t KeySize);
    const char* (*FPrivateOID)(int32_t KeySize);
    TCipher* (*FNewInstance)();  // nullptr for abstract classes
    size_t FInstanceSize;

    const char* ClassName() const { return FClassName; }
    TCipherClass ClassParent() const { return FParent; }
    bool InheritsFrom(TCipherClass Ancestor) const;
    int32_t BlockSize() const { return FBlockSize; }
    uint8_t Mode() const { return FMode; }
    uint8_t Algorithm() const { return FAlgorithm; }
    const char* AlgorithmName() const { return FAlgorithmName; }
    const char* OID(int32_t KeySize) const { return FOID ? FOID(KeySize) : nullptr; }
    const char* PrivateOID(int32_t KeySize) const { return FPrivateOID ? FPrivateOID(KeySize) : nullptr; }
    // Block ciphers only (-1 elsewhere).
    int32_t VectorSize() const { return FVectorSize; }
    int32_t MaxKeySize() const { return FMaxKeySize; }
    int32_t MinKeySize() const { return FMinKeySize; }
    size_t InstanceSize() const { return FInstanceSize; }

    // The virtual constructors.
    std::unique_ptr<TCipher> Create(const void* Key, int32_t Count, int32_t VectorSize) const;
    std::unique_ptr<TCipher> CreateIntf(const ISecretKey* Key) const;
    std::unique_ptr<TCipher> CreateClone(const TCipher& Source) const;
};

class TCipher {
public:
    virtual ~TCipher();
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    virtual TCipherClass ClassType() const = 0;
    static TCipherClass ClassRef();

    const char* ClassName() const { return ClassType()->ClassName(); }
    int32_t BlockSize() const { return ClassType()->BlockSize(); }
    uint8_t Mode() const { return ClassType()->Mode(); }
    uint8_t Algorithm() const { return ClassType()->Algorithm(); }
    const char* AlgorithmName() const { return ClassType()->AlgorithmName(); }

    virtual void CleanUp() = 0;
    virtual std::string GetVector() const = 0;
    virtual void SetVector(const std::string& Value) = 0;
    virtual void LockInstance();
    virtual void UnlockInstance();
    virtual void Decrypt(void* Buf, int32_t Count);
    virtual void DecryptToBuf(const void* Src, void* Dst, int32_t Count);
    virtual void Encrypt(void* Buf, int32_t Count);
    virtual void EncryptToBuf(const void* Src, void* Dst, int32_t Count);
    virtual void GetVectorBuf(void* Buf, int32_t Count) const;
    virtual void SetUp(const void* Key, int32_t Count, int32_t VectorSize) = 0;
    virtual void SetVectorBuf(const void* Buf, int32_t Count);

    void EncryptData(void* Buf, int32_t Count) { Encrypt(Buf, Count); }
    void DecryptData(void* Buf, int32_t Count) { Decrypt(Buf, Count); }
    void EncryptDataTo(const void* Src, void* Dst, int32_t Count);
    void DecryptDataTo(const void* Src, void* Dst, int32_t Count);
    void EncryptKey(ISecretKey* Key);
    std::string EncryptString(const std::string& S);
    std::string DecryptString(const std::string& S);

protected:
    friend struct TCipherClassRec;
    TCipher() = default;
    // Bodies of the virtual constructors, run on a fresh instance.
    virtual void DoCreate(const void* Key, int32_t Count, int32_t VectorSize);
    virtual void DoCreateClone(const TCipher& Source);
    bool UsesPadding() const;

private:
    size_t FLockedSize = 0;
};

class TBlockCipher : public TCipher {
public:
    ~TBlockCipher() override;
    static TCipherClass ClassRef();

    void CleanUp() override;
    std::string GetVector() const override;
    void SetVector(const std::string& Value) override;
    void GetVectorBuf(void* Buf, int32_t Count) const override;
    void SetVectorBuf(const void* Buf, int32_t Count) override;
    void Encrypt(void* Buf, int32_t Count) override;
    void Decrypt(void* Buf, int32_t Count) override;

    virtual void DecryptBlock(void* Block);
    virtual void DecryptBlockToDst(void* Dst, const void* Src);
    virtual void EncryptBlock(void* Block);
    virtual void EncryptBlockToDst(void* Dst, const void* Src);
    virtual void SetModeRatio(int32_t Value);
    virtual void SetUpKeyAndVector(const void* Key, int32_t Count, int32_t VectorSize);

    int32_t VectorSize() const { return ClassType()->VectorSize(); }
    int32_t MaxKeySize() const { return ClassType()->MaxKeySize(); }
    int32_t MinKeySize() const { return ClassType()->MinKeySize(); }
    int32_t ModeRatio() const { return FModeRatio; }
    int32_t Pos() const { return FPos; }

protected:
    TBlockCipher() = default;
    void DoCreate(const void* Key, int32_t Count, int32_t VectorSize) override;
    // Bytes of the IV area that the mode uses (BlockSize x VectorSize).
    int32_t VectorBytes() const;

    // The frame's mode loops.
    void EncryptECB(uint8_t* P, int32_t Count);
    void DecryptECB(uint8_t* P, int32_t Count);
    void EncryptCBC(uint8_t* P, int32_t Count);
    void DecryptCBC(uint8_t* P, int32_t Count);
    void CryptCFB(uint8_t* P, int32_t Count, bool Decrypting);
    void CryptOFB(uint8_t* P, int32_t Count);
    void CryptCTR(uint8_t* P, int32_t Count);
    void EncryptABC(uint8_t* P, int32_t Count);
    void DecryptABC(uint8_t* P, int32_t Count);
    // CBC/ABC tail of Rem bytes: Block := E(Block), tail xor its front.
    void CryptTail(uint8_t* Tail, int32_t Rem, uint8_t* Block);

    int32_t FModeRatio = 0;
    uint8_t* FIV = nullptr;
    int32_t FPos = 0;
};

class TCipherMAC : public TCipher {
public:
    static TCipherClass ClassRef();
    virtual std::string GetMac() = 0;
    virtual int32_t MacSize() const { return 0; }
    virtual void AuthenticateData(const void* Data, int32_t Count);
    virtual void GetMacBuf(void* Buf, int32_t Count);

protected:
    TCipherMAC() = default;
};

// Registry of cipher classes, in registration order.
void RegisterCipherClass(TCipherClass Class);
TCipherClass FindCipherClass(uint8_t Algorithm, uint8_t Mode) noexcept;
// Start-up and shut-down of the registry.
void InitCipherRegistry();
void FreeCipherRegistry() noexcept;
size_t CipherClassCount() noexcept;
TCipherClass CipherClassAt(size_t Index) noexcept;

// Adds the cipher registry and the cipher modules, in registration order,
// then the global random source (after the big-integer start-up it needs).
void RegisterStartup(platform::TStartupList& List);

std::unique_ptr<TCipher> CreateCipherFromKey(const void* Key, int32_t KeyLen, TCipherClass CipherClass,
                                             bool DeriveIV, const std::string& IVText, ISecretKey* IVKey);

}  // namespace crypto
