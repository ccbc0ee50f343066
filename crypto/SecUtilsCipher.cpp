// The cipher frame: class records, construction, the generic modes of
// operation, string padding, the registry and ciphers made from raw keys.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crypto/SecUtils.h"
#include "crypto/CxRijndael.h"
#include "crypto/CxArc2.h"
#include "crypto/CxArc4.h"
#include "crypto/CxBlowFish.h"
#include "crypto/CxDes.h"
#include "crypto/CxHelix.h"
#include "crypto/CxTwoFish.h"
#include "crypto/MpYarrow.h"

namespace crypto {

namespace {

const char* const kModule = "SecUtils";
// Module name passed to every EAssertionFailed thrown here.
constexpr int32_t kMaxBlock = 32;

// Builds exception messages printf-style in a 512-byte stack buffer; vsnprintf cuts longer
// messages short and always ends them with a terminator.
std::string Format(const char* Fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, Fmt);
    std::vsnprintf(buf, sizeof buf, Fmt, ap);
    va_end(ap);
    return buf;
}

// A heap buffer wiped before it is freed.
class TWipedBuffer {
public:
    // The bytes start zeroed.
    explicit TWipedBuffer(size_t n) : FData(n, 0) {}
    // The destructor also runs while an exception unwinds, so derived key material is wiped even
    // when a Create call inside SetUpKeyAndVector throws.
    ~TWipedBuffer() { SecureWipe(FData.data(), int32_t(FData.size())); }
    uint8_t* data() { return FData.data(); }

private:
    std::vector<uint8_t> FData;
};

// These records have no factory, so Create and CreateClone throw for them; kTBlockCipher and
// kTCipherMAC point back to kTCipher, which gives the chain InheritsFrom walks.
const TCipherClassRec kTCipher = {"TCipher", nullptr, false, -1, 0, 0, nullptr, -1, -1, -1,
                                  nullptr, nullptr, nullptr, sizeof(void*)};
const TCipherClassRec kTBlockCipher = {"TBlockCipher", &kTCipher, true, -1, 0, 0, nullptr, -1, -1, -1,
                                       nullptr, nullptr, nullptr, sizeof(void*)};
const TCipherClassRec kTCipherMAC = {"TCipherMAC", &kTCipher, false, -1, 0, 0, nullptr, -1, -1, -1,
                                     nullptr, nullptr, nullptr, sizeof(void*)};

// Null means no registry yet: readers treat it as empty, RegisterCipherClass and
// InitCipherRegistry create it, and FreeCipherRegistry deletes it.
std::vector<TCipherClass>* GRegistry = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Class records

bool TCipherClassRec::InheritsFrom(TCipherClass Ancestor) const {
    // A class counts as inheriting from itself; a null Ancestor never matches, because the loop
    // stops at the first null parent.
    for (TCipherClass c = this; c; c = c->FParent)
        if (c == Ancestor) return true;
    return false;
}

std::unique_ptr<TCipher> TCipherClassRec::Create(const void* Key, int32_t Count, int32_t VectorSize) const {
    // Records without a factory are abstract.
    if (!FNewInstance) throw platform::Exception(Format("Cannot create an instance of abstract class %s", FClassName));
    std::unique_ptr<TCipher> c(FNewInstance());
    // DoCreate is virtual: TCipher locks the instance and calls SetUp, while TBlockCipher sends
    // the key through SetUpKeyAndVector.
    c->DoCreate(Key, Count, VectorSize);
    return c;
}

std::unique_ptr<TCipher> TCipherClassRec::CreateIntf(const ISecretKey* Key) const {
    // The caller's reference keeps the key alive for the call; no reference
    // is taken here, so a key that nobody counts yet is never freed by it.
    const std::string n = Key ? Key->AlgorithmName() : std::string();
    const int32_t l = Key ? Key->KeyLen() : 0;
    const int32_t v = Key ? Key->VectorSize() : 0;
    const void* bytes = Key ? Key->Key() : nullptr;
    // Only block ciphers check the vector; a size of zero or less means the key states no vector.
    if (FBlockCipher && !(v <= 0 || v == FVectorSize))
        throw platform::EAssertionFailed("TBlockCipher.CreateIntf: Wrong VectorSize", kModule);
    // A key with no algorithm name is accepted for any class and keeps its own vector size.
    if (n.empty()) return Create(bytes, l, v);
    const char* oid = OID(l);
    // The public OID for the full key length means plain key bytes with no vector, so V is forced
    // to 0.
    if (oid && n == oid) return Create(bytes, l, 0);
    // A vector size far out of range names no key size at all.
    const int64_t keyLen = int64_t(l) - int64_t(v) * FBlockSize;
    const char* poid = keyLen >= INT32_MIN && keyLen <= INT32_MAX ? PrivateOID(int32_t(keyLen)) : nullptr;
    if (poid && n == poid) return Create(bytes, l, v);
    throw platform::EAssertionFailed("TCipher.CreateIntf: Algorithm mismatch", kModule);
}

std::unique_ptr<TCipher> TCipherClassRec::CreateClone(const TCipher& Source) const {
    if (!FNewInstance) throw platform::Exception(Format("Cannot create an instance of abstract class %s", FClassName));
    std::unique_ptr<TCipher> c(FNewInstance());
    // The base DoCreateClone always throws, so only classes that override it can be cloned.
    c->DoCreateClone(Source);
    return c;
}

// ---------------------------------------------------------------------------
// TCipher

TCipherClass TCipher::ClassRef() { return &kTCipher; }

TCipher::~TCipher() {
    // FLockedSize is nonzero only after LockMemory succeeded, so memory is never unlocked without
    // having been locked.
    if (FLockedSize) UnlockMemory(this, FLockedSize);
    FLockedSize = 0;
}

void TCipher::LockInstance() {
    // Repeat calls do nothing while the instance is locked.
    if (FLockedSize) return;
    const size_t n = ClassType()->InstanceSize();
    // If locking fails, FLockedSize stays 0 and the cipher still works, only unlocked.
    if (LockMemory(this, n)) FLockedSize = n;
}

void TCipher::UnlockInstance() {
    if (FLockedSize) UnlockMemory(this, FLockedSize);
    FLockedSize = 0;
}

void TCipher::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {
    LockInstance();
    SetUp(Key, Count, VectorSize);
}

void TCipher::DoCreateClone(const TCipher& Source) {
    throw platform::Exception(
        Format("CreateClone not implemented for class %s with source %s", ClassName(), Source.ClassName()));
}

// Decrypt and DecryptToBuf each default to the other, so a subclass must override at least one of
// them. The same holds for Encrypt and EncryptToBuf.
void TCipher::Decrypt(void* Buf, int32_t Count) { DecryptToBuf(Buf, Buf, Count); }

void TCipher::DecryptToBuf(const void* Src, void* Dst, int32_t Count) {
    if (Count <= 0) return;
    // memmove allows Src and Dst to overlap; the data is then decrypted in place in Dst.
    if (Src != Dst) std::memmove(Dst, Src, size_t(Count));
    Decrypt(Dst, Count);
}

void TCipher::Encrypt(void* Buf, int32_t Count) { EncryptToBuf(Buf, Buf, Count); }

void TCipher::EncryptToBuf(const void* Src, void* Dst, int32_t Count) {
    if (Count <= 0) return;
    if (Src != Dst) std::memmove(Dst, Src, size_t(Count));
    Encrypt(Dst, Count);
}

void TCipher::GetVectorBuf(void* Buf, int32_t Count) const {
    std::string s = GetVector();
    // At most Count bytes are copied; if the vector is shorter, the rest of Buf is left as it was.
    int32_t n = std::min(Count, int32_t(s.size()));
    if (n > 0) std::memcpy(Buf, s.data(), size_t(n));
    SecureWipe(s.data(), int32_t(s.size()));
}

void TCipher::SetVectorBuf(const void* Buf, int32_t Count) {
    std::string s;
    // A zero or negative Count passes an empty vector to SetVector.
    if (Count > 0) s.assign(static_cast<const char*>(Buf), size_t(Count));
    SetVector(s);
    SecureWipe(s.data(), int32_t(s.size()));
}

void TCipher::EncryptDataTo(const void* Src, void* Dst, int32_t Count) {
    if (Count <= 0) return;
    if (Src != Dst) std::memmove(Dst, Src, size_t(Count));
    Encrypt(Dst, Count);
}

void TCipher::DecryptDataTo(const void* Src, void* Dst, int32_t Count) {
    if (Count <= 0) return;
    if (Src != Dst) std::memmove(Dst, Src, size_t(Count));
    Decrypt(Dst, Count);
}

void TCipher::EncryptKey(ISecretKey* Key) {
    // Encrypts the key's own bytes in place; a null or empty key is left alone.
    if (Key && Key->KeyLen() > 0) Encrypt(Key->Key(), Key->KeyLen());
}

bool TCipher::UsesPadding() const {
    // Stream ciphers (block size 1 or less) and the CFB, OFB, PCFB and CTR modes take any length,
    // so only the other block modes get padding.
    if (BlockSize() <= 1) return false;
    const uint8_t m = Mode();
    return m != cmCFB && m != cmOFB && m != cmPCFB && m != cmCTR;
}

std::string TCipher::EncryptString(const std::string& S) {
    std::string r;
    if (UsesPadding()) {
        const int32_t bs = BlockSize();
        // The pad is 1 to bs bytes and each pad byte holds the pad count: with bs=16, 20 bytes get
        // 12 bytes of 0x0C (32 total), and 32 bytes get a whole block of 0x10 (48 total).
        const int32_t n = bs - int32_t(S.size() % size_t(bs));
        CheckedCount(int64_t(S.size()) + n, "TCipher.EncryptString");
        r.reserve(S.size() + size_t(n));
        r.append(S);
        r.append(size_t(n), char(n));
    } else {
        r = S;
    }
    if (!r.empty()) Encrypt(r.data(), CheckedCount(int64_t(r.size()), "TCipher.EncryptString"));
    return r;
}

std::string TCipher::DecryptString(const std::string& S) {
    if (S.empty()) return std::string();
    const int32_t count = CheckedCount(int64_t(S.size()), "TCipher.DecryptString");
    const int32_t bs = BlockSize();
    // Padding is looked for only when the mode pads and the length is a whole number of blocks;
    // any other input is decrypted as a plain string.
    if (UsesPadding() && S.size() % size_t(bs) == 0) {
        // The plaintext is decrypted inside the secret key object k, not in a std::string, while
        // the padding is checked.
        ISecretKeyRef k = TSecretKey::CreateStr(S.data(), count);
        Decrypt(k->Key(), k->KeyLen());
        const uint8_t* p = k->KeyBytes();
        size_t len = size_t(k->KeyLen());
        const uint8_t n = p[len - 1];
        // A pad is removed only if its last byte n is between 1 and bs and all final n bytes equal
        // n; otherwise the full plaintext is returned unchanged.
        if (n >= 1 && n <= bs) {
            bool ok = true;
            for (size_t i = len - n; i < len; ++i) ok = ok && p[i] == n;
            if (ok) len -= n;
        }
        return std::string(reinterpret_cast<const char*>(p), len);
    }
    std::string r = S;
    Decrypt(r.data(), count);
    return r;
}

// ---------------------------------------------------------------------------
// TBlockCipher

TCipherClass TBlockCipher::ClassRef() { return &kTBlockCipher; }

TBlockCipher::~TBlockCipher() = default;

int32_t TBlockCipher::VectorBytes() const {
    // Bytes in the vector area: block size times vector size in blocks, with a negative product
    // clamped to 0.
    const int32_t n = BlockSize() * VectorSize();
    return n > 0 ? n : 0;
}

void TBlockCipher::CleanUp() {
    if (FIV) SecureWipe(FIV, VectorBytes());
}

std::string TBlockCipher::GetVector() const {
    if (!FIV) return std::string();
    return std::string(reinterpret_cast<const char*>(FIV), size_t(VectorBytes()));
}

void TBlockCipher::SetVector(const std::string& Value) {
    // Only the front of a value longer than the area is used.
    SetVectorBuf(Value.data(), int32_t(std::min<size_t>(Value.size(), size_t(VectorBytes()))));
}

void TBlockCipher::GetVectorBuf(void* Buf, int32_t Count) const {
    const int32_t n = std::min(Count, FIV ? VectorBytes() : 0);
    if (n > 0) std::memcpy(Buf, FIV, size_t(n));
}

void TBlockCipher::SetVectorBuf(const void* Buf, int32_t Count) {
    // Resetting FPos drops any partly used CFB, OFB or CTR segment, so the next call starts a new
    // segment from the new vector.
    FPos = 0;
    if (!FIV) return;
    const int32_t n = VectorBytes();
    // A short value first wipes the whole area, so the bytes it doesn't cover end up zero: with 32
    // vector bytes and Count 16, bytes 16 to 31 are zero.
    if (Count < n) SecureWipe(FIV, n);
    const int32_t c = std::min(std::max(Count, 0), n);
    if (c > 0) std::memcpy(FIV, Buf, size_t(c));
}

void TBlockCipher::DecryptBlock(void* Block) { DecryptBlockToDst(Block, Block); }

// Like Decrypt and DecryptToBuf, the block pair defaults to each other, so a subclass must
// override one of each pair.
void TBlockCipher::DecryptBlockToDst(void* Dst, const void* Src) {
    if (Dst != Src) std::memmove(Dst, Src, size_t(BlockSize()));
    DecryptBlock(Dst);
}

void TBlockCipher::EncryptBlock(void* Block) { EncryptBlockToDst(Block, Block); }

void TBlockCipher::EncryptBlockToDst(void* Dst, const void* Src) {
    if (Dst != Src) std::memmove(Dst, Src, size_t(BlockSize()));
    EncryptBlock(Dst);
}

void TBlockCipher::SetModeRatio(int32_t Value) {
    const int32_t bs = BlockSize();
    // Ratios from 1 to bs-1 are kept; anything else, including bs itself, becomes bs/2 in PCFB and
    // bs otherwise (with bs=16 and a value of 16, PCFB gets 8).
    if (Value >= 1 && Value < bs)
        FModeRatio = Value;
    else
        FModeRatio = Mode() == cmPCFB ? bs / 2 : bs;
}

void TBlockCipher::DoCreate(const void* Key, int32_t Count, int32_t VectorSize) {
    SetUpKeyAndVector(Key, Count, VectorSize);
}

void TBlockCipher::SetUpKeyAndVector(const void* Key, int32_t Count, int32_t V) {
    const int32_t bs = BlockSize();
    const int32_t vs = VectorSize();
    // V=0: the whole material is the key, with no vector.
    if (V == 0) {
        SetUp(Key, Count, 0);
        return;
    }
    if (V > 0) {
        if (V != vs)
            throw platform::Exception(
                Format("The vector for %s is %d blocks. Cannot initialize with a %d block vector.", ClassName(), vs, V));
        // V>0 means the material is V blocks of IV followed by the key, and the IV must leave at
        // least MinKeySize key bytes: with bs 16, V 1 and MinKeySize 16, 32 bytes pass and 24
        // throw.
        if (int64_t(bs) * V >= Count)
            throw platform::Exception(Format(
                "The block size for %s is %d bytes and the key is %d bytes. Cannot initialize with a %d block vector.",
                ClassName(), bs, Count, V));
        if (int64_t(bs) * V + MinKeySize() > Count)
            throw platform::Exception(
                Format("The minimum key and IV size for %s is %d bytes.", ClassName(), bs * V + MinKeySize()));
        const auto* k = static_cast<const uint8_t*>(Key);
        SetUp(k + bs * V, Count - bs * V, 0);
        std::memcpy(FIV, k, size_t(bs * V));
        return;
    }
    // Key and IV derived from material of any length.
    const int32_t maxKey = MaxKeySize();
    const int32_t minKey = MinKeySize();
    const int32_t l = (maxKey + 19) / 20 * 20;
    TWipedBuffer a(static_cast<size_t>(l));
    uint8_t h[20] = {};
    for (int32_t pos = l; pos > 0;) {
        TSHA1 sha;
        sha.HashData(h, 20);
        if (Count > 0) sha.HashData(Key, Count);
        sha.Done(h);
        pos -= 20;
        std::memcpy(a.data() + pos, h, 20);
    }
    SecureWipe(h, sizeof h);
    // The helper is keyed with V=0, so building it never reenters this derivation.
    std::unique_ptr<TCipher> helperOwner = ClassType()->Create(a.data(), maxKey, 0);
    auto* helper = static_cast<TBlockCipher*>(helperOwner.get());
    SecureWipe(a.data(), l);
    int32_t n;
    bool withIV;
    // V=-1 gives the vector plus the smallest key; -V within the key range gives a key of that
    // length with no vector; any other negative gives the vector plus the largest key. With bs 16,
    // vs 1 and keys from 16 to 32 bytes, -1 gives 32, -24 gives 24 and -100 gives 48.
    if (V == -1) {
        n = vs * bs + minKey;
        withIV = true;
    } else if (-int64_t(V) >= minKey && -int64_t(V) <= maxKey) {
        n = -V;
        withIV = false;
    } else {
        n = vs * bs + maxKey;
        withIV = true;
    }
    // At least one block, so the loop below encrypts something.
    if (n < bs) n = bs;
    // Room behind the end for a block function wider than the class's
    // block size (key wrap reports 8 but runs a 16-byte cipher).
    TWipedBuffer b(size_t(n) + kMaxBlock);
    // Each step writes a one-byte counter into a block and encrypts it in place, filling from the
    // end; the counter is a uint8_t and wraps after 255 blocks.
    uint8_t counter = 1;
    int32_t p = n;
    do {
        p -= bs;
        // When n is not a multiple of bs, the last step is clamped to 0 and overlaps the previous
        // output: with n=24 and bs=16, blocks start at 8 and then at 0, and the second re-encrypts
        // bytes 8 to 15.
        if (p < 0) p = 0;
        b.data()[p] = counter++;
        helper->EncryptBlock(b.data() + p);
    } while (p != 0);
    // The helper is freed before SetUp keys this instance.
    helperOwner.reset();
    // The front of the output becomes the IV and the rest the key, matching the V>0 layout.
    if (withIV && vs > 0) {
        SetUp(b.data() + vs * bs, n - vs * bs, 0);
        std::memcpy(FIV, b.data(), size_t(vs * bs));
    } else {
        SetUp(b.data(), n, 0);
    }
}

void TBlockCipher::Encrypt(void* Buf, int32_t Count) {
    auto* p = static_cast<uint8_t*>(Buf);
    if (Count <= 0) return;
    // Only the low seven bits of Mode select the mode; any mode outside these six, cmPCFB among
    // them, throws unless a subclass overrides Encrypt.
    switch (Mode() & 127) {
        case cmECB: EncryptECB(p, Count); break;
        case cmCFB: CryptCFB(p, Count, false); break;
        case cmCBC: EncryptCBC(p, Count); break;
        case cmOFB: CryptOFB(p, Count); break;
        case cmABC: EncryptABC(p, Count); break;
        case cmCTR: CryptCTR(p, Count); break;
        default: throw platform::EAssertionFailed("Cipher mode not supported", kModule);
    }
}

void TBlockCipher::Decrypt(void* Buf, int32_t Count) {
    auto* p = static_cast<uint8_t*>(Buf);
    if (Count <= 0) return;
    switch (Mode() & 127) {
        case cmECB: DecryptECB(p, Count); break;
        case cmCFB: CryptCFB(p, Count, true); break;
        case cmCBC: DecryptCBC(p, Count); break;
        case cmOFB: CryptOFB(p, Count); break;
        case cmABC: DecryptABC(p, Count); break;
        case cmCTR: CryptCTR(p, Count); break;
        default: throw platform::EAssertionFailed("Cipher mode not supported", kModule);
    }
}

void TBlockCipher::EncryptECB(uint8_t* P, int32_t Count) {
    ForEachWholeBlock(Count, BlockSize(), [&](int32_t at) { EncryptBlock(P + at); });
}

void TBlockCipher::DecryptECB(uint8_t* P, int32_t Count) {
    ForEachWholeBlock(Count, BlockSize(), [&](int32_t at) { DecryptBlock(P + at); });
}

void TBlockCipher::CryptTail(uint8_t* Tail, int32_t Rem, uint8_t* Block) {
    // Encrypts the chaining block in place and XORs its first Rem bytes into the tail. Both
    // directions encrypt the same block here, so a partial last block round-trips.
    EncryptBlock(Block);
    XorBytes(Tail, Block, Rem);
}

void TBlockCipher::EncryptCBC(uint8_t* P, int32_t Count) {
    const int32_t bs = BlockSize();
    const int32_t i = ForEachWholeBlock(Count, bs, [&](int32_t at) {
        XorBytes(P + at, FIV, bs);
        EncryptBlock(P + at);
        // FIV keeps the last ciphertext block, so separate calls chain as one stream.
        std::memcpy(FIV, P + at, size_t(bs));
    });
    if (i < Count) CryptTail(P + i, Count - i, FIV);
}

void TBlockCipher::DecryptCBC(uint8_t* P, int32_t Count) {
    const int32_t bs = BlockSize();
    uint8_t saved[kMaxBlock];
    const int32_t i = ForEachWholeBlock(Count, bs, [&](int32_t at) {
        // The ciphertext is saved first because the in-place decrypt overwrites it, yet it must
        // become the next IV.
        std::memcpy(saved, P + at, size_t(bs));
        DecryptBlock(P + at);
        XorBytes(P + at, FIV, bs);
        std::memcpy(FIV, saved, size_t(bs));
    });
    // After the loop, FIV equals the last ciphertext block, just as it did when encrypting, so
    // both sides XOR the tail with the same keystream.
    if (i < Count) CryptTail(P + i, Count - i, FIV);
    SecureWipe(saved, sizeof saved);
}

void TBlockCipher::CryptCFB(uint8_t* P, int32_t Count, bool Decrypting) {
    const int32_t bs = BlockSize();
    // r bytes are processed per segment; a ratio outside 1 to bs means a full block.
    const int32_t r = (FModeRatio >= 1 && FModeRatio <= bs) ? FModeRatio : bs;
    uint8_t* reg = FIV;
    uint8_t k[kMaxBlock];
    int32_t i = 0;
    // Rest of a segment begun by the previous call.
    if (FPos > 0 && FPos < r) {
        int32_t off = bs - r + FPos;
        while (i < Count && FPos < r) {
            uint8_t in = P[i];
            uint8_t out = in ^ reg[off];
            // The register always takes the ciphertext byte: the input when decrypting, the output
            // when encrypting.
            reg[off] = Decrypting ? in : out;
            P[i] = out;
            ++i;
            ++off;
            ++FPos;
        }
        if (FPos >= r) FPos = 0;
    } else {
        FPos = 0;
    }
    while (i < Count) {
        const int32_t seg = std::min(r, Count - i);
        EncryptBlockToDst(k, reg);
        // Shifts out the oldest r bytes so the new ciphertext fills the last r.
        std::memmove(reg, reg + r, size_t(bs - r));
        for (int32_t j = 0; j < seg; ++j) {
            uint8_t in = P[i + j];
            uint8_t out = in ^ k[j];
            reg[bs - r + j] = Decrypting ? in : out;
            P[i + j] = out;
        }
        if (seg < r) {
            // Parks the unused keystream after the partial segment for the next call.
            std::memcpy(reg + bs - r + seg, k + seg, size_t(r - seg));
            FPos = seg;
        }
        i += seg;
    }
    SecureWipe(k, sizeof k);
}

void TBlockCipher::CryptOFB(uint8_t* P, int32_t Count) {
    const int32_t bs = BlockSize();
    // FIV itself is the keystream and is re-encrypted for each segment, of which only the first r
    // bytes are used; with r=8 and bs=16, each encryption yields 8 bytes.
    const int32_t r = (FModeRatio >= 1 && FModeRatio <= bs) ? FModeRatio : bs;
    int32_t i = 0;
    if (FPos > 0 && FPos < r) {
        while (i < Count && FPos < r) P[i++] ^= FIV[FPos++];
        if (FPos >= r) FPos = 0;
    } else {
        FPos = 0;
    }
    while (i < Count) {
        const int32_t seg = std::min(r, Count - i);
        EncryptBlock(FIV);
        XorBytes(P + i, FIV, seg);
        if (seg < r) FPos = seg;
        i += seg;
    }
}

void TBlockCipher::CryptCTR(uint8_t* P, int32_t Count) {
    const int32_t bs = BlockSize();
    const int32_t s = (FModeRatio >= 1 && FModeRatio <= bs) ? FModeRatio : bs;
    // The vector must span two blocks: the counter in the first, the last keystream block in the
    // second, which FPos resumes from across calls.
    uint8_t* ks = FIV + bs;
    int32_t i = 0;
    if (FPos > 0 && FPos < s) {
        while (i < Count && FPos < s) P[i++] ^= ks[FPos++];
        if (FPos >= s) FPos = 0;
    } else {
        FPos = 0;
    }
    while (i < Count) {
        const int32_t seg = std::min(s, Count - i);
        // The counter is stepped before each new keystream block is made from it.
        IncCounterBE(FIV, bs / 4);
        EncryptBlockToDst(ks, FIV);
        XorBytes(P + i, ks, seg);
        if (seg < s) FPos = seg;
        i += seg;
    }
}

void TBlockCipher::EncryptABC(uint8_t* P, int32_t Count) {
    const int32_t bs = BlockSize();
    // The vector spans three blocks h, c and t, with t as scratch. Per block, h becomes h^P and
    // the output c is E(c^h) XORed with the old h.
    uint8_t* h = FIV;
    uint8_t* c = FIV + bs;
    uint8_t* t = FIV + 2 * bs;
    const int32_t i = ForEachWholeBlock(Count, bs, [&](int32_t at) {
        std::memcpy(t, h, size_t(bs));
        XorBytes(h, P + at, bs);
        XorBytes(c, h, bs);
        EncryptBlock(c);
        XorBytes(c, t, bs);
        std::memcpy(P + at, c, size_t(bs));
    });
    if (i < Count) {
        // The tail keystream comes from encrypting h^c, which both directions share at this point.
        XorBytes(h, c, bs);
        CryptTail(P + i, Count - i, h);
    }
}

void TBlockCipher::DecryptABC(uint8_t* P, int32_t Count) {
    const int32_t bs = BlockSize();
    uint8_t* h = FIV;
    uint8_t* c = FIV + bs;
    uint8_t* t = FIV + 2 * bs;
    uint8_t x[kMaxBlock];
    const int32_t i = ForEachWholeBlock(Count, bs, [&](int32_t at) {
        // Inverts EncryptABC: D(C ^ old h) ^ old c gives the new h, and the new h XOR the old h
        // gives the plaintext.
        std::memcpy(t, h, size_t(bs));
        std::memcpy(x, t, size_t(bs));
        XorBytes(x, P + at, bs);
        DecryptBlock(x);
        XorBytes(x, c, bs);      // the new h
        std::memcpy(c, P + at, size_t(bs));
        std::memcpy(h, x, size_t(bs));
        XorBytes(x, t, bs);      // the plaintext
        std::memcpy(P + at, x, size_t(bs));
    });
    if (i < Count) {
        XorBytes(h, c, bs);
        CryptTail(P + i, Count - i, h);
    }
    SecureWipe(x, sizeof x);
}

// ---------------------------------------------------------------------------
// TCipherMAC

TCipherClass TCipherMAC::ClassRef() { return &kTCipherMAC; }

void TCipherMAC::AuthenticateData(const void* Data, int32_t Count) {
    if (Count <= 0) return;
    // Encrypts into a throwaway buffer, so only the cipher's internal state advances; the output
    // is wiped unread.
    std::vector<uint8_t> tmp(static_cast<size_t>(Count));
    EncryptToBuf(Data, tmp.data(), Count);
    SecureWipe(tmp.data(), Count);
}

void TCipherMAC::GetMacBuf(void* Buf, int32_t Count) {
    std::string m = GetMac();
    // At most Count bytes are copied, and the MAC copy is wiped afterwards.
    int32_t n = std::min(Count, int32_t(m.size()));
    if (n > 0) std::memcpy(Buf, m.data(), size_t(n));
    SecureWipe(m.data(), int32_t(m.size()));
}

// ---------------------------------------------------------------------------
// Registry

void RegisterCipherClass(TCipherClass Class) {
    if (!GRegistry) GRegistry = new std::vector<TCipherClass>();
    // Duplicates are not checked; FindCipherClass returns the earliest match.
    GRegistry->push_back(Class);
}

TCipherClass FindCipherClass(uint8_t Algorithm, uint8_t Mode) noexcept {
    if (!GRegistry) return nullptr;
    for (TCipherClass c : *GRegistry)
        if (c->Mode() == Mode && c->Algorithm() == Algorithm) return c;
    return nullptr;
}

void InitCipherRegistry() {
    if (!GRegistry) GRegistry = new std::vector<TCipherClass>();
}

void FreeCipherRegistry() noexcept {
    // Deletes only the list, not the class records it points to.
    delete GRegistry;
    GRegistry = nullptr;
}

size_t CipherClassCount() noexcept { return GRegistry ? GRegistry->size() : 0; }

TCipherClass CipherClassAt(size_t Index) noexcept {
    return GRegistry && Index < GRegistry->size() ? (*GRegistry)[Index] : nullptr;
}

void RegisterStartup(platform::TStartupList& List) {
    // The registry entry is the only one given a free routine.
    List.Add("cipher-registry", InitCipherRegistry, FreeCipherRegistry);
    List.Add("CxRijndael", RegisterRijndael);
    List.Add("CxTwoFish", RegisterTwoFish);
    List.Add("CxDes", RegisterDes);
    List.Add("CxArc2", RegisterArc2);
    List.Add("CxBlowFish", RegisterBlowFish);
    List.Add("CxArc4", RegisterArc4);
    List.Add("CxHelix", RegisterHelix);
    RegisterRandomStartup(List);
}

// ---------------------------------------------------------------------------
// Ciphers from raw key bytes

std::unique_ptr<TCipher> CreateCipherFromKey(const void* Key, int32_t KeyLen, TCipherClass CipherClass,
                                             bool DeriveIV, const std::string& IVText, ISecretKey* IVKey) {
    // Without DeriveIV, IVText does not feed the key derivation; it is set as the vector verbatim
    // after creation.
    const std::string s = DeriveIV ? IVText : std::string();
    ISecretKeyRef m;
    // Key and vector key are derived together, so twice the key must fit.
    if (IVKey) CheckedCount(2 * int64_t(KeyLen), "CreateCipherFromKey");
    CheckedCount(int64_t(s.size()), "CreateCipherFromKey");
    if (IVKey) {
        // The KDF yields 2*KeyLen bytes: the first KeyLen become the cipher key, the second KeyLen
        // go to IVKey. This happens even when IVText is empty.
        WeakPasswordKDFv2ToKey(Key, KeyLen, s.data(), int32_t(s.size()), 1, haSHA256, 2 * KeyLen, m);
        IVKey->SetKey(m->KeyBytes() + KeyLen, KeyLen, 0);
    } else if (!s.empty()) {
        WeakPasswordKDFv2ToKey(Key, KeyLen, s.data(), int32_t(s.size()), 1, haSHA256, KeyLen, m);
    } else {
        // No IVKey and no text: the key bytes are used as they are, with a negative length treated
        // as 0.
        m = TSecretKey::CreateStr(Key, KeyLen < 0 ? 0 : KeyLen);
    }
    std::unique_ptr<TCipher> c;
    if (!DeriveIV) {
        c = CipherClass->Create(m->Key(), KeyLen, 0);
        // With an empty IVText the vector is left as the cipher set it up.
        if (!IVText.empty()) c->SetVector(IVText);
    } else {
        // For a block cipher, V>0 splits the KeyLen bytes, so the first VectorSize blocks become
        // the IV and only the rest is the key.
        c = CipherClass->Create(m->Key(), KeyLen, CipherClass->VectorSize());
    }
    return c;
}

}  // namespace crypto
