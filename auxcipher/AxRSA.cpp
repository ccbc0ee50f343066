/*
 * RSA over TAxBigInt numbers, with keys kept as a record of two tagged integers. Each plain block
 * of up to CipherBlockSize - 11 bytes is padded at its high end, raised to the key's exponent
 * modulo its modulus, and written as one cipher block of CipherBlockSize bytes; decryption
 * reverses this block by block. Key records may be encrypted with Blowfish under the MD5 digest of
 * the passphrase. TAxRSA holds a private and a public key of one size, using the public key for
 * encryption and the private key for decryption.
 */
#include "auxcipher/AxRSA.h"

#include <algorithm>
#include <cstring>

#include "auxcipher/AxBase64.h"
#include "auxcipher/AxBlowfish.h"
#include "auxcipher/AxErrors.h"
#include "auxcipher/AxMd5.h"
#include "auxcipher/AxRandom.h"
#include "platform/Files.h"

namespace auxcipher {

namespace {

[[noreturn]] void Fail(const char* text) { throw EAxError(text); }

// A key stream may be one byte over MaxKeyRecordSize; longer streams are refused before decoding.
constexpr int32_t KeyStreamLimit = MaxKeyRecordSize + 1;

// ---- key records --------------------------------------------------------

class TRecordReader {
public:
    TRecordReader(const uint8_t* p, int32_t n) : FP(p), FN(n) {}
    // Every read is bounds-checked, so a truncated record raises "Invalid Asymmetric Key" instead
    // of reading past the buffer.
    uint8_t Byte() {
        if (FPos >= FN) Fail("Invalid Asymmetric Key");
        return FP[FPos++];
    }
    // The low five bits of the tag byte are the tag number; 0x1F means the number follows in
    // base-128 bytes, with the high bit set on all but the last. The check before each multiply
    // keeps number * 128 + 127 within 32 bits.
    uint32_t TagNumber() {
        const uint8_t tag = Byte();
        uint32_t number = tag & 0x1F;
        if (number != 0x1F) return number;
        number = 0;
        uint8_t b;
        do {
            b = Byte();
            if (number > (1u << 24)) Fail("Invalid Asymmetric Key");
            number = number * 128 + (b & 0x7F);
        } while (b & 0x80);
        return number;
    }
    // Short form below 0x80; otherwise the low seven bits count up to four big-endian length
    // bytes.
    uint32_t Length() {
        const uint8_t b = Byte();
        if (b < 0x80) return b;
        const int count = b & 0x7F;
        if (count > 4) Fail("Invalid Asymmetric Key");
        uint32_t len = 0;
        for (int i = 0; i < count; ++i) len = len << 8 | Byte();
        return len;
    }
    // Reads an INTEGER field (tag number 2) whose length must fit in the bytes left, and loads its
    // content into target as stored, without trimming.
    void Integer(TAxBigInt& target) {
        if (TagNumber() != 2) Fail("Invalid Asymmetric Key");
        const uint32_t len = Length();
        if (len > uint32_t(FN - FPos)) Fail("Invalid Asymmetric Key");
        const uint8_t* content = FP + FPos;
        FPos += int32_t(len);
        int32_t n = int32_t(len);
        // Drops the 0 that IntegerField puts before a first byte above 128, so content 0, 200, 7
        // loads as 200, 7.
        if (n >= 2 && content[0] == 0 && content[1] > 128) {
            ++content;
            --n;
        }
        target.LoadBytes(content, n);
    }
    bool AtEnd() const { return FPos == FN; }

private:
    const uint8_t* FP;
    int32_t FN;
    int32_t FPos = 0;
};

// Example: 300 is written as 0x82, 0x01, 0x2C, and 127 as the single byte 0x7F.
void PutLength(TAxBytes& out, size_t len) {
    if (len < 0x80) {
        out.push_back(uint8_t(len));
        return;
    }
    uint8_t be[8];
    int count = 0;
    while (len) {
        be[count++] = uint8_t(len);
        len >>= 8;
    }
    out.push_back(uint8_t(0x80 | count));
    while (count) out.push_back(be[--count]);
}

// Writes the record's bytes in buffer order, least significant first, as an INTEGER field; a
// length of 0 gives empty content.
TAxBytes IntegerField(const TAxBigInt& number) {
    const TAxIntRecord& r = number.Record();
    TAxBytes content;
    // A first byte above 128 gets a leading 0, which TRecordReader::Integer removes again.
    if (r.Length > 0 && r.Buffer[0] > 128) content.push_back(0);
    content.insert(content.end(), r.Buffer.begin(), r.Buffer.begin() + std::max(r.Length, 0));
    if (content.size() > size_t(MaxKeyRecordSize)) Fail("Invalid Asymmetric Key");
    TAxBytes field{0x02};
    PutLength(field, content.size());
    field.insert(field.end(), content.begin(), content.end());
    return field;
}

// ---- blocks -------------------------------------------------------------

void Pkcs1Pad(TAxBigInt& number, uint8_t type) {
    const int32_t p = number.Precision();
    // Bytes are least significant first, so appended bytes form the high end: reading from the
    // top, 0, type, padding, 0, then the data. At least 11 free bytes are needed, which leaves at
    // least 8 bytes of padding.
    if (p - number.ByteCount() < 11) Fail("RSA encoding error: too much data for block");
    number.AppendByte(0);
    // Example: with precision 64 and 53 data bytes, the 0 makes 54, padding fills to 62, and type
    // and 0 bring it to exactly 64. Type 2 pads with random bytes, any other type with 0xFF.
    while (p - number.ByteCount() >= 3)
        number.AppendByte(type == 2 ? uint8_t(1 + GeneralRandom(253)) : uint8_t(0xFF));
    number.AppendByte(type);
    number.AppendByte(0);
}

// number := number ^ exponent mod modulus, in pieces of the modulus's length
// when the number is longer.
void RsaTransform(TAxBigInt& number, const TAxRSAKey& key) {
    // The record is copied, so trimming it leaves the key untouched; ml is the modulus length
    // without high zero bytes.
    TAxIntRecord mod = key.Modulus.Record();
    AxIntTrim(mod);
    const int32_t ml = mod.Length;
    TAxIntRecord& r = number.Record();
    AxIntTrim(r);
    // A number no longer than the modulus is transformed in one step.
    if (r.Length <= ml) {
        number.PowMod(key.Exponent, key.Modulus);
        return;
    }
    // Otherwise the bytes are cut into ml-byte pieces from the low end; each result is stored
    // zero-filled to ml bytes, and the pieces are joined in order.
    TAxBytes all(r.Buffer.begin(), r.Buffer.begin() + r.Length);
    TAxBytes result;
    TAxBigInt piece(ml);
    for (size_t at = 0; at < all.size(); at += size_t(ml)) {
        const int32_t n = int32_t(std::min(all.size() - at, size_t(ml)));
        piece.LoadBytes(all.data() + at, n);
        piece.PowMod(key.Exponent, key.Modulus);
        TAxBytes bytes(size_t(ml), 0);
        piece.StoreBytes(bytes.data(), ml);
        result.insert(result.end(), bytes.begin(), bytes.end());
    }
    number.LoadBytes(result.data(), int32_t(result.size()));
    AxIntTrim(number.Record());
}

}  // namespace

// Block size in bytes for each key size; a value outside the enumeration falls through to 64.
int32_t CipherBlockSize(TAxAsymKeySize size) {
    switch (size) {
        case aks128: return 16;
        case aks256: return 32;
        case aks512: return 64;
        case aks768: return 96;
        case aks1024: return 128;
    }
    return 64;
}

// The 11 bytes are the padding's minimum: two zeros, the type and 8 padding bytes.
int32_t PlainBlockSize(TAxAsymKeySize size) { return CipherBlockSize(size) - 11; }

// Blocks pass through wiping byte strings: a decrypted block is a protected
// value in clear.
platform::TSecureBytes RsaEncryptBlock(const TAxRSAKey& key, const uint8_t* data, int32_t d) {
    // m has the cipher block's precision, so Pkcs1Pad fills it to exactly b bytes.
    const int32_t b = CipherBlockSize(key.KeySize());
    TAxBigInt m(b);
    m.LoadBytes(data, d);
    Pkcs1Pad(m, 2);
    RsaTransform(m, key);
    AxIntTrim(m.Record());
    // The transformed number must fit in b bytes; StoreBytes zero-fills the bytes above its
    // length.
    if (m.ByteCount() > b) Fail("OutBlock size too small");
    platform::TSecureBytes out(size_t(b), '\0');
    m.StoreBytes(out.data(), b);
    return out;
}

platform::TSecureBytes RsaDecryptBlock(const TAxRSAKey& key, const uint8_t* cipher) {
    const int32_t b = CipherBlockSize(key.KeySize());
    TAxBigInt m(b);
    m.LoadBytes(cipher, b);
    m.PowMod(key.Exponent, key.Modulus);
    TAxIntRecord& r = m.Record();
    AxIntTrim(r);
    const int32_t len = r.Length;
    // Trimming removed the top 0, so the top byte is now the type; 11 bytes is the least a padded
    // block holds, and 128 is the largest block size here.
    if (len < 11) Fail("RSA decoding error: Block too small");
    if (len >= 129) Fail("RSA decoding error: Block too large");
    const uint8_t type = r.Buffer[size_t(len - 1)];
    if (type != 1 && type != 2) Fail("RSA decoding error: Invalid block type");
    // The search runs downward from just below the type, so zeros inside the data under the
    // separator do not end the padding.
    int32_t sep = len - 2;
    while (sep >= 0 && r.Buffer[size_t(sep)] != 0) --sep;
    if (sep < 0) Fail("RSA decoding error: Invalid block format");
    // sep is the data length; more than a plain block holds is refused.
    if (sep > PlainBlockSize(key.KeySize())) Fail("OutBlock size too small");
    return platform::TSecureBytes(reinterpret_cast<const char*>(r.Buffer.data()), size_t(sep));
}

namespace {
// Every block of in, transformed, in one wiping byte string.
platform::TSecureBytes RsaBlocks(std::string_view in, const TAxRSAKey& key, bool encrypting) {
    // bin is the input block size: a plain block when encrypting, a cipher block when decrypting.
    const int32_t cipher = CipherBlockSize(key.KeySize());
    const size_t bin = size_t(encrypting ? PlainBlockSize(key.KeySize()) : cipher);
    // A cipher text is whole blocks; a short or missing last block is refused
    // rather than decrypted together with bytes that are not there.
    if (!encrypting && (in.empty() || in.size() % bin != 0)) Fail("RSA decoding error: Block too small");
    // Block count, rounding a short tail up: 64 plain bytes with aks512 give 53 + 11 in 2 blocks.
    // An empty plain text gives 0, and the last call below then pads a block with no data.
    const size_t n = in.size() / bin + (in.size() % bin ? 1 : 0);
    platform::TSecureBytes result;
    const auto* p = reinterpret_cast<const uint8_t*>(in.data());
    result.reserve(n * size_t(encrypting ? cipher : PlainBlockSize(key.KeySize())));
    // All blocks but the last are full; the last one gets the true remaining length.
    for (size_t i = 0; i + 1 < n; ++i)
        result += encrypting ? RsaEncryptBlock(key, p + i * bin, int32_t(bin)) : RsaDecryptBlock(key, p + i * bin);
    const size_t at = n ? (n - 1) * bin : 0;
    result += encrypting ? RsaEncryptBlock(key, p + at, int32_t(in.size() - at)) : RsaDecryptBlock(key, p + at);
    return result;
}
}  // namespace

void RsaStream(std::string_view in, std::string& out, const TAxRSAKey& key, bool encrypting) {
    // Appends to out; nothing is appended if any block fails.
    const platform::TSecureBytes result = RsaBlocks(in, key, encrypting);
    out.append(result.data(), result.size());
}

std::string RsaText(std::string_view text, const TAxRSAKey& key, bool encrypting) {
    std::string out;
    // Cipher text travels as the Base64 text of the cipher blocks.
    if (encrypting) {
        std::string cipher;
        RsaStream(text, cipher, key, true);
        Base64EncodeStream(cipher, out);
    } else {
        std::string cipher;
        Base64DecodeStream(text, cipher);
        RsaStream(cipher, out, key, false);
    }
    return out;
}

void GenerateRsaKeyPair(TAxAsymKeySize keySize, const std::function<void(bool& abort)>& progress,
                        int iterations, std::unique_ptr<TAxRSAKey>& privateKey,
                        std::unique_ptr<TAxRSAKey>& publicKey) {
    const int32_t b = CipherBlockSize(keySize);
    // Runs after each prime; a progress callback that sets abort stops generation with "RSA key
    // pair failure".
    auto step = [&] {
        bool abort = false;
        if (progress) progress(abort);
        if (abort) Fail("RSA key pair failure");
    };
    for (;;) {
        // Each prime fills b/2 bytes, so n = p * q fits in b bytes.
        TAxBigInt p(b / 2), q(b / 2);
        p.MakeRandomPrime(iterations);
        step();
        q.MakeRandomPrime(iterations);
        step();
        // Equal primes, or an e with no inverse modulo phi = (p - 1)(q - 1), start over with new
        // primes.
        if (p.CompareWith(q) == 0) continue;
        TAxBigInt n(b), phi(b), q1(b / 2);
        n.CopyFrom(p);
        n.MultiplyBy(q);
        phi.CopyFrom(p);
        phi.SubtractSmall(1);
        q1.CopyFrom(q);
        q1.SubtractSmall(1);
        phi.MultiplyBy(q1);
        TAxBigInt e(b), d(b);
        e.MakeRandomSmallPrime();
        d.CopyFrom(e);
        // d becomes e's inverse modulo phi; the private key is (n, d) and the public key is (n,
        // e).
        if (!d.InvertModulo(phi)) continue;
        auto priv = std::make_unique<TAxRSAKey>(keySize);
        auto pub = std::make_unique<TAxRSAKey>(keySize);
        priv->Modulus.CopyFrom(n);
        priv->Exponent.CopyFrom(d);
        pub->Modulus.CopyFrom(n);
        pub->Exponent.CopyFrom(e);
        // The outputs are replaced only on success, so an abort or an error leaves them unchanged.
        privateKey = std::move(priv);
        publicKey = std::move(pub);
        return;
    }
}

// ---- keys ---------------------------------------------------------------

TAxAsymmetricKey::~TAxAsymmetricKey() = default;

// Copies only the size and the passphrase; TAxRSAKey::Assign adds the numbers.
void TAxAsymmetricKey::Assign(const TAxAsymmetricKey& source) {
    FKeySize = source.FKeySize;
    Passphrase = source.Passphrase;
}

void TAxAsymmetricKey::LoadKeyFromStream(std::string_view stream) {
    // Without a passphrase the stream is the plain key record.
    if (Passphrase.empty()) {
        if (stream.size() > size_t(KeyStreamLimit)) Fail("Invalid Asymmetric Key");
        TAxBytes work(stream.begin(), stream.end());
        DecodeKey(work.data(), int32_t(work.size()));
        return;
    }
    TMd5Digest digest;
    // The 16-byte MD5 digest of the passphrase is the Blowfish key; both are wiped whether
    // decryption succeeds or throws.
    Md5Buffer(digest, Passphrase.data(), Passphrase.size());
    TBlowfishKey key;
    std::copy(digest.begin(), digest.end(), key.begin());
    std::string plain;
    try {
        BlowfishStream(stream, plain, key, false);
    } catch (...) {
        platform::SecureZero(digest.data(), digest.size());
        platform::SecureZero(key.data(), key.size());
        throw;
    }
    platform::SecureZero(digest.data(), digest.size());
    platform::SecureZero(key.data(), key.size());
    TAxBytes work(plain.begin(), plain.end());
    platform::SecureZero(plain.data(), plain.size());
    // The size limit is checked on the decrypted record, after the plain copy has been wiped.
    if (work.size() > size_t(KeyStreamLimit)) Fail("Invalid Asymmetric Key");
    DecodeKey(work.data(), int32_t(work.size()));
}

void TAxAsymmetricKey::StoreKeyToStream(std::string& stream) {
    // EncodeKey gets a buffer of KeyStreamLimit bytes and sets length to the size of the record.
    TAxBytes work(size_t(KeyStreamLimit), 0);
    int32_t length = KeyStreamLimit;
    EncodeKey(work.data(), length);
    const std::string_view record(reinterpret_cast<const char*>(work.data()), size_t(length));
    // The record is appended to stream, either plain or Blowfish-encrypted under the passphrase
    // digest.
    if (Passphrase.empty()) {
        stream.append(record);
        return;
    }
    TMd5Digest digest;
    Md5Buffer(digest, Passphrase.data(), Passphrase.size());
    TBlowfishKey key;
    std::copy(digest.begin(), digest.end(), key.begin());
    BlowfishStream(record, stream, key, true);
    platform::SecureZero(digest.data(), digest.size());
    platform::SecureZero(key.data(), key.size());
}

void TAxAsymmetricKey::LoadKeyFromFile(const std::string& name) {
    // The file's bytes are wiped whether loading succeeds or throws.
    auto bytes = platform::ReadFileBytes(name);
    if (!bytes) throw EAxError("Cannot open file \"" + name + "\"");
    try {
        LoadKeyFromStream(*bytes);
    } catch (...) {
        platform::SecureZero(bytes->data(), bytes->size());
        throw;
    }
    platform::SecureZero(bytes->data(), bytes->size());
}

void TAxAsymmetricKey::StoreKeyToFile(const std::string& name) {
    std::string bytes;
    StoreKeyToStream(bytes);
    const bool ok = platform::WriteFileAtomic(name, bytes);
    // The bytes are wiped before any write error is raised.
    platform::SecureZero(bytes.data(), bytes.size());
    if (!ok) throw EAxError("Cannot create file \"" + name + "\"");
}

// Both numbers take the block size as their precision.
TAxRSAKey::TAxRSAKey(TAxAsymKeySize keySize)
    : TAxAsymmetricKey(keySize), Modulus(CipherBlockSize(keySize)), Exponent(CipherBlockSize(keySize)) {}

int32_t TAxRSAKey::EncodeKey(uint8_t* buffer, int32_t& length) {
    const TAxBytes modulus = IntegerField(Modulus);
    const TAxBytes exponent = IntegerField(Exponent);
    // Tag 0x30 (tag number 16), then the total length, then modulus and exponent as INTEGER
    // fields.
    TAxBytes record{0x30};
    PutLength(record, modulus.size() + exponent.size());
    record.insert(record.end(), modulus.begin(), modulus.end());
    record.insert(record.end(), exponent.begin(), exponent.end());
    // Refused when over MaxKeyRecordSize or over the caller's length; on success length becomes
    // the number of bytes written.
    if (record.size() > size_t(MaxKeyRecordSize) || record.size() > size_t(std::max(length, 0)))
        Fail("Invalid Asymmetric Key");
    std::copy(record.begin(), record.end(), buffer);
    length = int32_t(record.size());
    return length;
}

bool TAxRSAKey::DecodeKey(const uint8_t* buffer, int32_t length) {
    TRecordReader reader(buffer, length);
    // The outer length is read but not checked; the modulus and the exponent must follow in that
    // order. The result is false when bytes remain after them.
    if (reader.TagNumber() != 16) Fail("Invalid RSA Key");
    reader.Length();
    reader.Integer(Modulus);
    reader.Integer(Exponent);
    return reader.AtEnd();
}

void TAxRSAKey::Assign(const TAxAsymmetricKey& source) {
    TAxAsymmetricKey::Assign(source);
    // The numbers are copied only from another RSA key.
    if (const auto* rsa = dynamic_cast<const TAxRSAKey*>(&source)) {
        Modulus.CopyFrom(rsa->Modulus);
        Exponent.CopyFrom(rsa->Exponent);
    }
}

// ---- TAxRSA -------------------------------------------------------------

TAxRSA::TAxRSA()
    : RsaPrivateKey(std::make_unique<TAxRSAKey>(aks512)), RsaPublicKey(std::make_unique<TAxRSAKey>(aks512)) {
    // Both keys start at aks512, matching FKeySize.
    FKeySize = aks512;
}

void TAxRSA::SetKeySize(TAxAsymKeySize value) {
    FKeySize = value;
    // Both keys follow the new size.
    RsaPrivateKey->SetKeySize(value);
    RsaPublicKey->SetKeySize(value);
}

void TAxRSA::DecryptStream(std::string_view in, std::string& out) { RsaStream(in, out, *RsaPrivateKey, false); }
void TAxRSA::EncryptStream(std::string_view in, std::string& out) { RsaStream(in, out, *RsaPublicKey, true); }
std::string TAxRSA::DecryptText(std::string_view text) { return RsaText(text, *RsaPrivateKey, false); }
// Works like DecryptText, but the plain bytes stay in a wiping byte string.
platform::TSecureBytes TAxRSA::DecryptSecret(std::string_view text) {
    std::string cipher;
    Base64DecodeStream(text, cipher);
    return RsaBlocks(cipher, *RsaPrivateKey, false);
}
std::string TAxRSA::EncryptText(std::string_view text) { return RsaText(text, *RsaPublicKey, true); }

namespace {
// Reads the whole input file, transforms it and writes the output atomically; the output copy is
// wiped before any write error is raised.
void RsaFile(const std::string& inFile, const std::string& outFile, const TAxRSAKey& key, bool encrypting) {
    auto in = platform::ReadFileBytes(inFile);
    if (!in) throw EAxError("Cannot open file \"" + inFile + "\"");
    std::string out;
    RsaStream(*in, out, key, encrypting);
    const bool ok = platform::WriteFileAtomic(outFile, out);
    platform::SecureZero(out.data(), out.size());
    if (!ok) throw EAxError("Cannot create file \"" + outFile + "\"");
}
}  // namespace

void TAxRSA::DecryptFile(const std::string& inFile, const std::string& outFile) {
    RsaFile(inFile, outFile, *RsaPrivateKey, false);
}
void TAxRSA::EncryptFile(const std::string& inFile, const std::string& outFile) {
    RsaFile(inFile, outFile, *RsaPublicKey, true);
}

// Example with aks512: 0 bytes give 1 block of 64, 53 bytes give 64, and 54 bytes give 2 blocks,
// 128. Negative sizes count as 0.
int64_t TAxRSA::CipherSizeFor(int32_t plainSize) {
    const int64_t plain = PlainBlockSize(FKeySize), cipher = CipherBlockSize(FKeySize);
    if (plainSize < 0) plainSize = 0;
    // Encrypting always writes at least one block (an empty input included).
    const int64_t blocks = std::max<int64_t>(1, plainSize / plain + (plainSize % plain ? 1 : 0));
    return cipher * blocks;
}

// Any failure, an abort by OnProgress included, becomes "RSA key pair failure", and the current
// keys stay in place.
void TAxRSA::GenerateKeyPair() {
    std::unique_ptr<TAxRSAKey> priv, pub;
    try {
        GenerateRsaKeyPair(
            FKeySize,
            [this](bool& abort) {
                // abort starts false on each call, so only the handler can set it.
                abort = false;
                if (OnProgress) OnProgress(*this, abort);
            },
            PrimeTestIterations, priv, pub);
    } catch (...) {
        throw EAxError("RSA key pair failure");
    }
    RsaPrivateKey = std::move(priv);
    RsaPublicKey = std::move(pub);
}

}  // namespace auxcipher
