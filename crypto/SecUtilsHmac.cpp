// Digest of a string, HMAC and the password-based key derivations.
#include <cstring>
#include <vector>

#include "crypto/SecUtils.h"

namespace crypto {

namespace {

// Hash block length used for HMAC key blocks.
int32_t HmacBlockLen(THashAlgorithm A) {
    // SHA-384 and SHA-512 use 128-byte blocks and MD2 uses 16; every other algorithm uses 64. The
    // fixed 128-byte key buffers below depend on 128 being the largest value this returns.
    switch (A) {
        case haSHA384:
        case haSHA512: return 128;
        case haMD2: return 16;
        default: return 64;
    }
}

// A heap buffer that is wiped before it is freed.
class TWipedBuffer {
public:
    // The buffer starts zero-filled. The destructor wipes the whole vector, so a work buffer is
    // cleared even when a derivation leaves by an exception.
    explicit TWipedBuffer(size_t n) : FData(n, 0) {}
    ~TWipedBuffer() { SecureWipe(FData.data(), int32_t(FData.size())); }
    uint8_t* data() { return FData.data(); }
    size_t size() const { return FData.size(); }

private:
    std::vector<uint8_t> FData;
};

// Length of a derivation's work buffer: the output and one spare digest
// block. Raises when that is no 32-bit count, before anything is allocated.
size_t WorkLength(int32_t OutLen, int32_t DigestLen, const char* What) {
    // A negative OutLen counts as 0. With OutLen 30 and DigestLen 20 the length is 50, so the
    // loops can write a whole digest at T+20 even though only 10 of those bytes belong to the
    // output.
    return size_t(CheckedCount(int64_t(OutLen > 0 ? OutLen : 0) + DigestLen, What));
}

// Writes the counter big-endian, so c = 5 is stored as 00 00 00 05.
void StoreCounter(uint8_t* p, uint32_t c) {
    p[0] = uint8_t(c >> 24);
    p[1] = uint8_t(c >> 16);
    p[2] = uint8_t(c >> 8);
    p[3] = uint8_t(c);
}

// Fills the first B bytes of K with the HMAC key block XOR Pad.
void MakeKeyBlock(const void* Key, int32_t KeyLen, THash& H, uint8_t* K, int32_t B, uint8_t Pad) {
    // K must hold B bytes. A key longer than B is replaced by its digest and zero-padded. That
    // path resets and reuses H, so callers must not need H's state when they call this.
    std::memset(K, 0, size_t(B));
    if (KeyLen <= B) {
        if (KeyLen > 0) std::memcpy(K, Key, size_t(KeyLen));
    } else {
        H.SetUp();
        H.HashData(Key, KeyLen);
        H.Done(K);
    }
    for (int32_t i = 0; i < B; ++i) K[i] ^= Pad;
}

}  // namespace

// Returns the raw digest bytes in a std::string whose length is the algorithm's DigestSize. An
// unsupported algorithm gives an empty string instead of raising.
std::string DigestString(THashAlgorithm Algorithm, const std::string& S) {
    THashClass c = HashClassOf(Algorithm);
    if (!c) return std::string();
    auto h = c->Create(S.data(), int64_t(S.size()));
    std::string r(size_t(c->DigestSize()), '\0');
    h->Done(r.data());
    return r;
}

// k is sized for the largest block. On return H holds the inner state: the caller feeds the
// message into H and then calls HMACEnd with the same key.
void HMACBegin(const void* Key, int32_t KeyLen, THash& H) {
    int32_t b = HmacBlockLen(H.Algorithm());
    uint8_t k[128];
    MakeKeyBlock(Key, KeyLen, H, k, b, 0x36);
    H.SetUp();
    H.HashData(k, b);
    SecureWipe(k, sizeof k);
}

void HMACEnd(const void* Key, int32_t KeyLen, THash& H, void* Mac, int32_t MacLen) {
    int32_t b = HmacBlockLen(H.Algorithm());
    int32_t ds = H.DigestSize();
    uint8_t buf[192];
    std::memset(buf, 0, sizeof buf);
    // The inner digest must be taken out of H before MakeKeyBlock runs, because a long key makes
    // MakeKeyBlock reuse H. The buffer is laid out as [0,b) outer key block and [b,b+ds) inner
    // digest, and both are hashed together below.
    H.Done(buf + b);
    MakeKeyBlock(Key, KeyLen, H, buf, b, 0x5C);
    H.SetUp();
    H.HashData(buf, b + ds);
    H.Done(buf);
    // MacLen of 0 or less writes nothing. A MAC longer than the digest is zero-filled at the end:
    // with ds 20 and MacLen 32, the last 12 bytes are 0.
    if (MacLen > 0) {
        auto* m = static_cast<uint8_t*>(Mac);
        if (MacLen <= ds) {
            std::memcpy(m, buf, size_t(MacLen));
        } else {
            std::memcpy(m, buf, size_t(ds));
            std::memset(m + ds, 0, size_t(MacLen - ds));
        }
    }
    SecureWipe(buf, sizeof buf);
}

void HMACBuf(const void* Key, int32_t KeyLen, const void* Data, int32_t DataLen, THashAlgorithm Algorithm,
             void* Mac, int32_t MacLen) {
    // Raises for an unsupported algorithm. A DataLen of 0 or less hashes no message bytes.
    THashClass c = HashClassOf(Algorithm);
    if (!c) throw platform::Exception("Algorithm not supported");
    auto h = c->Create();
    HMACBegin(Key, KeyLen, *h);
    if (DataLen > 0) h->HashData(Data, DataLen);
    HMACEnd(Key, KeyLen, *h, Mac, MacLen);
}

void HMACKey(const ISecretKey* Key, const void* Data, int32_t DataLen, THashAlgorithm Algorithm, int32_t MacLen,
             ISecretKeyRef& Result) {
    if (!HashClassOf(Algorithm)) throw platform::Exception("Algorithm not supported");
    // The MAC is made before Result is resized, so Result may be Key itself.
    const int32_t n = MacLen > 0 ? MacLen : 0;
    // The extra byte keeps the buffer non-empty when n is 0.
    std::vector<uint8_t> mac(size_t(n) + 1);
    // A null Key acts as an empty key.
    HMACBuf(Key ? Key->Key() : nullptr, Key ? Key->KeyLen() : 0, Data, DataLen, Algorithm, mac.data(), n);
    if (!Result) Result = new TSecretKey();
    Result->SetKey(mac.data(), n, 0);
    SecureWipe(mac.data(), int32_t(mac.size()));
}

// ---------------------------------------------------------------------------
// PasswordKDFSHA1 and its SHA-256 twin

namespace {

// Derives OutLen bytes in digest-sized blocks. The first round hashes salt, password and a 4-byte
// counter. Each further round also hashes the block's previous value first. With OutLen 40, digest
// 20 and Iterations 3, the blocks use counters 0 to 5 in turn, and an Iterations of 1 or less runs
// only the first round. Negative lengths count as empty.
void PasswordKDF(THashClass HC, const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                 int32_t Iterations, void* Out, int32_t OutLen) {
    const int32_t n = HC->DigestSize();
    if (PasswordLen < 0) PasswordLen = 0;
    if (SaltLen < 0) SaltLen = 0;
    const int32_t outLen = OutLen > 0 ? OutLen : 0;
    // The function name only labels the error raised when the work length overflows.
    TWipedBuffer t(WorkLength(outLen, n, HC == TSHA1::ClassRef() ? "PasswordKDFSHA1" : "PasswordKDFSHA256"));
    uint8_t* T = t.data();
    auto h = HC->Create();
    uint32_t c = 0;
    uint8_t cb[4];
    // First round, then the further rounds; the counter never restarts.
    for (int32_t j = 0; j < outLen; j += n) {
        h->SetUp();
        h->HashData(Salt, SaltLen);
        h->HashData(Password, PasswordLen);
        StoreCounter(cb, c++);
        h->HashData(cb, 4);
        h->Done(T + j);
    }
    for (int32_t it = 1; it < Iterations; ++it) {
        for (int32_t j = 0; j < outLen; j += n) {
            h->SetUp();
            h->HashData(T + j, n);
            h->HashData(Salt, SaltLen);
            h->HashData(Password, PasswordLen);
            StoreCounter(cb, c++);
            h->HashData(cb, 4);
            h->Done(T + j);
        }
    }
    // The object is finished once more over its last digest.
    h->Done(T);
    // For outputs longer than one digest there is an extra keyed pass. Its key is the first up to
    // 64 bytes of T, zero-padded. An inner pass over block, salt and password is followed by an
    // outer pass over the pad and the inner result, block by block.
    if (outLen > n) {
        uint8_t k[64];
        uint8_t pad[64];
        std::memset(k, 0, sizeof k);
        std::memcpy(k, T, size_t(std::min(outLen, 64)));
        for (int32_t j = 0; j < outLen; j += n) {
            for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
            h->SetUp();
            h->HashData(pad, 64);
            h->HashData(T + j, n);
            h->HashData(Salt, SaltLen);
            h->HashData(Password, PasswordLen);
            h->Done(T + j);
        }
        for (int32_t j = 0; j < outLen; j += n) {
            for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5C;
            h->SetUp();
            h->HashData(pad, 64);
            h->HashData(T + j, n);
            h->Done(T + j);
        }
        SecureWipe(k, sizeof k);
        SecureWipe(pad, sizeof pad);
    }
    // Out is not touched when the output length is 0.
    if (outLen > 0) std::memcpy(Out, T, size_t(outLen));
}

void PasswordKDFToKey(THashClass HC, const void* Password, int32_t PasswordLen, const void* Salt,
                      int32_t SaltLen, int32_t Iterations, int32_t OutLen, ISecretKeyRef& Result) {
    // The length is checked before the key is allocated. Result is assigned only after the
    // derivation succeeds, so it is left unchanged when anything raises.
    WorkLength(OutLen, HC->DigestSize(), HC == TSHA1::ClassRef() ? "PasswordKDFSHA1" : "PasswordKDFSHA256");
    ISecretKeyRef k(new TSecretKey());
    k->SetLength(OutLen);
    PasswordKDF(HC, Password, PasswordLen, Salt, SaltLen, Iterations, k->Key(), OutLen);
    Result = k;
}

// A null key gives a null pointer and length 0, which the derivations treat as empty input.
const void* KeyPtr(const ISecretKey* K) { return K ? K->Key() : nullptr; }
int32_t KeyLenOf(const ISecretKey* K) { return K ? K->KeyLen() : 0; }

}  // namespace

void PasswordKDFSHA1(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                     int32_t Iterations, int32_t OutLen, ISecretKeyRef& Result) {
    PasswordKDFToKey(TSHA1::ClassRef(), Password, PasswordLen, Salt, SaltLen, Iterations, OutLen, Result);
}

// Writes into the caller's buffer, which must hold OutLen bytes.
void PasswordKDFSHA1ToBuf(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                          int32_t Iterations, void* Out, int32_t OutLen) {
    PasswordKDF(TSHA1::ClassRef(), Password, PasswordLen, Salt, SaltLen, Iterations, Out, OutLen);
}

void PasswordKDFSHA1FromKeys(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                             int32_t OutLen, ISecretKeyRef& Result) {
    PasswordKDFToKey(TSHA1::ClassRef(), KeyPtr(Password), KeyLenOf(Password), KeyPtr(Salt), KeyLenOf(Salt),
                     Iterations, OutLen, Result);
}

void PasswordKDFSHA256(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                       int32_t Iterations, int32_t OutLen, ISecretKeyRef& Result) {
    PasswordKDFToKey(TSHA256::ClassRef(), Password, PasswordLen, Salt, SaltLen, Iterations, OutLen, Result);
}

void PasswordKDFSHA256ToBuf(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                            int32_t Iterations, void* Out, int32_t OutLen) {
    PasswordKDF(TSHA256::ClassRef(), Password, PasswordLen, Salt, SaltLen, Iterations, Out, OutLen);
}

void PasswordKDFSHA256FromKeys(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                               int32_t OutLen, ISecretKeyRef& Result) {
    PasswordKDFToKey(TSHA256::ClassRef(), KeyPtr(Password), KeyLenOf(Password), KeyPtr(Salt), KeyLenOf(Salt),
                     Iterations, OutLen, Result);
}

// ---------------------------------------------------------------------------
// WeakPasswordKDFv2

namespace {

// HMAC with a prepared key block of B bytes (already zero-padded).
class THmacWithBlock {
public:
    // FH is shared with the caller. Bytes the caller hashes into it between Begin and End become
    // the MAC's message. B must not exceed 128.
    THmacWithBlock(THash& H, int32_t B) : FH(H), FB(B) {}
    // The key is zero-padded to the full 128 bytes. KLen must not exceed 128.
    void SetKey(const uint8_t* K, int32_t KLen) {
        std::memset(FKey, 0, sizeof FKey);
        if (KLen > 0) std::memcpy(FKey, K, size_t(KLen));
    }
    void Begin() {
        uint8_t pad[128];
        for (int32_t i = 0; i < FB; ++i) pad[i] = FKey[i] ^ 0x36;
        FH.SetUp();
        FH.HashData(pad, FB);
        SecureWipe(pad, sizeof pad);
    }
    void End(uint8_t* Out) {
        // Holds the outer key block followed by the inner digest, which is at most 64 bytes.
        uint8_t pad[128 + 64];
        const int32_t ds = FH.DigestSize();
        FH.Done(pad + FB);
        for (int32_t i = 0; i < FB; ++i) pad[i] = FKey[i] ^ 0x5C;
        FH.SetUp();
        FH.HashData(pad, FB + ds);
        FH.Done(Out);
        SecureWipe(pad, sizeof pad);
    }
    ~THmacWithBlock() { SecureWipe(FKey, sizeof FKey); }

private:
    THash& FH;
    int32_t FB;
    uint8_t FKey[128];
};

}  // namespace

// The password, hashed when it is longer than the block, keys an HMAC. The first round MACs salt
// and counter for each block. Each further round MACs the block, salt and counter, and XORs the
// result into the block. The counter keeps rising across all rounds. Finally the key becomes the
// hash of all of T, and each block is replaced by its MAC over block, salt and password.
void WeakPasswordKDFv2(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                       int32_t Iterations, THashAlgorithm Algorithm, void* Out, int32_t OutLen) {
    THashClass hc = HashClassOf(Algorithm);
    if (!hc) throw platform::Exception("WeakPasswordKDFv2: Algorithm not supported");
    if (PasswordLen < 0) PasswordLen = 0;
    if (SaltLen < 0) SaltLen = 0;
    const int32_t outLen = OutLen > 0 ? OutLen : 0;
    const int32_t n = hc->DigestSize();
    const int32_t b = HmacBlockLen(Algorithm);
    TWipedBuffer t(WorkLength(outLen, n, "WeakPasswordKDFv2"));
    auto h = hc->Create();
    uint8_t* T = t.data();
    // d holds at most 64 bytes, the longest digest of the algorithms listed above.
    uint8_t d[64];
    uint8_t cb[4];
    THmacWithBlock mac(*h, b);
    if (PasswordLen > b) {
        h->SetUp();
        h->HashData(Password, PasswordLen);
        h->Done(d);
        mac.SetKey(d, n);
    } else {
        mac.SetKey(static_cast<const uint8_t*>(Password), PasswordLen);
    }
    uint32_t c = 0;
    for (int32_t j = 0; j < outLen; j += n) {
        mac.Begin();
        h->HashData(Salt, SaltLen);
        StoreCounter(cb, c++);
        h->HashData(cb, 4);
        mac.End(T + j);
    }
    for (int32_t it = 1; it < Iterations; ++it) {
        for (int32_t j = 0; j < outLen; j += n) {
            mac.Begin();
            h->HashData(T + j, n);
            h->HashData(Salt, SaltLen);
            StoreCounter(cb, c++);
            h->HashData(cb, 4);
            mac.End(d);
            XorBytes(T + j, d, n);
        }
    }
    // With an output length of 0 this is the digest of no data.
    h->SetUp();
    h->HashData(T, outLen);
    h->Done(d);
    mac.SetKey(d, n);
    for (int32_t j = 0; j < outLen; j += n) {
        mac.Begin();
        h->HashData(T + j, n);
        h->HashData(Salt, SaltLen);
        h->HashData(Password, PasswordLen);
        mac.End(T + j);
    }
    if (outLen > 0) std::memcpy(Out, T, size_t(outLen));
    SecureWipe(d, sizeof d);
}

void WeakPasswordKDFv2ToKey(const void* Password, int32_t PasswordLen, const void* Salt, int32_t SaltLen,
                            int32_t Iterations, THashAlgorithm Algorithm, int32_t OutLen, ISecretKeyRef& Result) {
    // Only a known algorithm is length-checked here. An unknown one reaches WeakPasswordKDFv2,
    // which raises.
    if (THashClass hc = HashClassOf(Algorithm)) WorkLength(OutLen, hc->DigestSize(), "WeakPasswordKDFv2");
    ISecretKeyRef k(new TSecretKey());
    k->SetLength(OutLen);
    WeakPasswordKDFv2(Password, PasswordLen, Salt, SaltLen, Iterations, Algorithm, k->Key(), OutLen);
    Result = k;
}

void WeakPasswordKDFv2FromKeys(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                               THashAlgorithm Algorithm, int32_t OutLen, ISecretKeyRef& Result) {
    WeakPasswordKDFv2ToKey(KeyPtr(Password), KeyLenOf(Password), KeyPtr(Salt), KeyLenOf(Salt), Iterations,
                           Algorithm, OutLen, Result);
}

}  // namespace crypto
