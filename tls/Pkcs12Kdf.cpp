// PKCS #12 key derivation (RFC 7292 appendix B) and the password-based
// encryption schemes 1.2.840.113549.1.12.1.1 to .6.
#include <cstring>

#include "asn1/Pkix.h"
#include "crypto/CxArc2.h"
#include "crypto/CxArc4.h"
#include "crypto/CxDes.h"
#include "tls/Pkcs12.h"
#include "tls/Pkcs12Internal.h"

namespace tls {

using crypto::ISecretKey;
using crypto::ISecretKeyRef;
using crypto::THashClass;
using platform::TSecureBytes;

namespace {

// Also the width of the diversifier block D and of each I_j word that the loop below adds to; the
// salt and the password are each stretched to a multiple of it.
constexpr int32_t kBlockLen = 64;  // v of the derivation for its three hashes

// Buf repeated to whole blocks of kBlockLen (nothing when Buf is empty).
void AppendRepeated(TSecureBytes& Out, const ISecretKey* K) {
    const int32_t len = K->KeyLen();
    if (len <= 0) return;
    // Rounds len up to whole 64-byte blocks: 20 bytes give 64, 65 give 128, and 128 stay 128.
    const int64_t total = int64_t(kBlockLen) * ((int64_t(len) + kBlockLen - 1) / kBlockLen);
    // Fails before any resize when the grown buffer would pass the checked limit; the label names
    // the derivation that calls this.
    crypto::CheckedCount(int64_t(Out.size()) + total, "TPKCS12KDF.DeriveKeyIterated");
    const uint8_t* p = K->KeyBytes();
    const size_t at = Out.size();
    Out.resize(at + size_t(total));
    // Byte i takes key byte i mod len, so a 20-byte salt fills its 64 bytes with three full copies
    // and then its first 4 bytes.
    for (int64_t i = 0; i < total; ++i) Out[at + size_t(i)] = char(p[i % len]);
}

}  // namespace

TPKCS12KDF::TPKCS12KDF() : crypto::TPBKDF() {}

// Only SHA-1, MD5 and MD2 pass; SetHashClass refuses every other class.
bool PKCS12KDFSupportsHash(THashClass HashClass) noexcept {
    return HashClass == crypto::TSHA1::ClassRef() || HashClass == crypto::TMD5::ClassRef() ||
           HashClass == crypto::TMD2::ClassRef();
}

void TPKCS12KDF::SetHashClass(THashClass HashClass) {
    // The assert runs before the base class stores the hash, so an unsupported class never becomes
    // current.
    platform::Assert(PKCS12KDFSupportsHash(HashClass), "Hash algorithm not support by this KDF", kPkcs12Module);
    crypto::TPBKDF::SetHashClass(HashClass);
}

void TPKCS12KDF::DeriveKeyIterated(const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
                                   int32_t KeyLen) {
    // Password and Salt must be non-null, and both the count and the length must be at least 1.
    platform::Assert(Password && Salt && KeyLen >= 1 && Iterations >= 1, "Assertion failure", kPkcs12Module);
    const THashClass hc = GetHashClass();
    // u is the digest length: 20 bytes for SHA-1, 16 for MD5 and MD2.
    const int32_t u = hc->DigestSize();
    // I = S' || P', worked on as 64-byte big-endian numbers.
    TSecureBytes I;
    AppendRepeated(I, Salt);
    AppendRepeated(I, Password);
    // 64 copies of this class's diversifier byte; PBESetup derives the key with TPKCS12KDF1 and
    // the IV with TPKCS12KDF2 from the same inputs, and only this block tells the two apart.
    const TSecureBytes D(kBlockLen, char(DiversifierID()));
    TSecureBytes out;
    // Each pass appends u bytes, so out can pass KeyLen by up to u - 1 bytes; the reserve covers
    // that overshoot.
    out.reserve(size_t(KeyLen) + size_t(u));
    TSecureBytes A{size_t(u)}, B{size_t(kBlockLen)};
    // One hash object serves every digest; SetUp resets it each time.
    std::unique_ptr<crypto::THash> h = hc->Create();
    // Each pass yields one block A of u bytes: a digest over D || I, then Iterations - 1 further
    // digests of A alone.
    for (;;) {
        h->SetUp();
        h->HashData(D.data(), kBlockLen);
        h->HashData(I.data(), int64_t(I.size()));
        h->Done(A.data());
        for (int32_t r = 1; r < Iterations; ++r) {
            h->SetUp();
            h->HashData(A.data(), u);
            h->Done(A.data());
        }
        out.append(A.view());
        // Stops as soon as there are enough bytes: with SHA-1 and KeyLen 24, two passes give 40
        // bytes.
        if (out.size() >= size_t(KeyLen)) break;
        // B is A repeated to 64 bytes; with u = 20 that is three copies of A followed by its first
        // 4 bytes.
        for (int32_t i = 0; i < kBlockLen; ++i) B[size_t(i)] = A[size_t(i % u)];
        for (size_t j = 0; j < I.size(); j += kBlockLen) {
            // I_j := (I_j + B + 1) mod 2^512
            uint32_t carry = 1;
            // Adds from the last byte upward, and the carry never exceeds 9 bits: 0xFF + 0x01 + 1
            // gives byte 0x01 with carry 1. The carry out of the first byte is dropped.
            for (int32_t k = kBlockLen - 1; k >= 0; --k) {
                carry += uint8_t(I[j + size_t(k)]) + uint8_t(B[size_t(k)]);
                I[j + size_t(k)] = char(carry & 0xFF);
                carry >>= 8;
            }
        }
    }
    h->CleanUp();
    // Only the first KeyLen bytes of out become the key.
    SetKey(out.data(), KeyLen, 0);
}

// ---------------------------------------------------------------------------
// Schemes

namespace {

// One row per scheme suffix. Class is a function, so the cipher class is looked up only when a row
// is used. KeyLen and IVLen are the byte counts of the two derivations.
struct TPBERow {
    crypto::TCipherClass (*Class)();
    int32_t KeyLen;
    int32_t IVLen;
};

const TPBERow& PBERow(int32_t N) {
    // Row N - 1 serves suffix N: suffix 3, for example, takes a 24-byte triple-DES key and an
    // 8-byte IV.
    static const TPBERow rows[6] = {
        {&crypto::TARC4::ClassRef, 16, 0},      {&crypto::TARC4::ClassRef, 5, 0},
        {&crypto::T3DES_CBC::ClassRef, 24, 8},  {&crypto::T3DES_CBC::ClassRef, 16, 8},
        {&crypto::TARC2_CBC::ClassRef, 16, 8},  {&crypto::TARC2_CBC::ClassRef, 5, 8},
    };
    // N must be 1..6; PBESetup checks this before it calls.
    return rows[N - 1];
}

}  // namespace

bool PBESetup(int32_t N, const ISecretKey* Password, const ISecretKey* Salt, int32_t Iterations,
              TPBECipher& Result) {
    // An out-of-range scheme clears Result as well as returning false.
    if (N < 1 || N > 6) {
        Result = TPBECipher();
        return false;
    }
    const TPBERow& row = PBERow(N);
    TPBECipher r;
    // The identifier is the prefix, a dot and the single digit N, the form ParsePBEParams accepts.
    r.AlgorithmID = std::string(kPKCS12PBEPrefix) + "." + char('0' + N);
    r.CipherClass = row.Class();
    platform::TRef<TPKCS12KDF1> key(new TPKCS12KDF1);
    // The key and the IV come from the same password, salt and count.
    key->DeriveKeyIterated(Password, Salt, Iterations, row.KeyLen);
    r.Key = key.Get();
    if (row.IVLen > 0) {
        platform::TRef<TPKCS12KDF2> iv(new TPKCS12KDF2);
        iv->DeriveKeyIterated(Password, Salt, Iterations, row.IVLen);
        r.IV = iv.Get();
    } else {
        // The RC4 rows derive no IV; r.IV gets a fresh TSecretKey with no key set.
        r.IV = new crypto::TSecretKey;
    }
    // Result is written only on success.
    Result = std::move(r);
    return true;
}

bool ParsePBEParams(asn1::TASN1Struct* AlgorithmIdentifier, const ISecretKey* Password, TPBECipher& Result,
                    std::string* Reason) {
    using namespace detail12;
    std::string oid;
    // Item 0 of the AlgorithmIdentifier holds the scheme OID.
    if (!ReadOID(Item(AlgorithmIdentifier, 0), oid)) return Fail(Reason, "the encryption algorithm is not readable");
    const size_t plen = std::strlen(kPKCS12PBEPrefix);
    // Accepts only the prefix, a dot and one digit from 1 to 6; a suffix of 7, or of two digits,
    // falls into the unsupported message.
    if (oid.compare(0, plen, kPKCS12PBEPrefix) != 0 || oid.size() != plen + 2 || oid[plen] != '.' ||
        oid[plen + 1] < '1' || oid[plen + 1] > '6')
        return Fail(Reason, "it is encrypted with " + PKCS12SchemeName(AlgorithmIdentifier) +
                                ", which is not supported (only the PKCS #12 schemes with SHA-1 and RC4, "
                                "triple DES or RC2 are)");
    // Checked after the scheme, so an unsupported scheme is reported even when no password was
    // given.
    if (!Password) return Fail(Reason, "it is encrypted and no password was given");
    const int32_t n = oid[plen + 1] - '0';
    asn1::TASN1Struct* params = Item(AlgorithmIdentifier, 1);
    ISecretKeyRef salt(new crypto::TSecretKey);
    // Without parameters the salt stays empty and the count stays 1.
    int32_t iterations = 1;
    if (Count(params) > 0) {
        std::string s;
        if (!ReadOctets(Item(params, 0), s)) return Fail(Reason, "the encryption parameters are damaged");
        salt->SetKey(s.data(), int32_t(s.size()), 0);
        // ReadIterations fills Reason itself, so its failure returns false without another
        // message.
        if (Count(params) > 1 && !ReadIterations(Item(params, 1), iterations, Reason)) return false;
    }
    // When PBESetup refuses, Fail supplies the message.
    return PBESetup(n, Password, salt.Get(), iterations, Result) ||
           Fail(Reason, "the encryption scheme is not supported");
}

TSecureBytes PBEEncrypt(const TPBECipher& Cipher, std::string_view Data) {
    // A cipher class and a key are required; the IV may be null.
    platform::Assert(Cipher.CipherClass && Cipher.Key, "Assertion failure", kPkcs12Module);
    // An ivLen of zero, as on the RC4 schemes, means no padding and no vector.
    const int32_t ivLen = Cipher.IV ? Cipher.IV->KeyLen() : 0;
    TSecureBytes buf(Data);
    if (ivLen > 0) {
        // Pads up to the next multiple of ivLen, always by at least one byte: 13 bytes with ivLen
        // 8 get 3 bytes of value 3, and 16 bytes get 8 bytes of value 8.
        const int32_t pad = ivLen - int32_t(buf.size() % size_t(ivLen));
        crypto::CheckedCount(int64_t(buf.size()) + pad, "PBEEncrypt");
        buf.resize(buf.size() + size_t(pad), char(pad));
    }
    // Each call creates a new cipher keyed from the derived key's bytes.
    std::unique_ptr<crypto::TCipher> c = Cipher.CipherClass->Create(Cipher.Key->Key(), Cipher.Key->KeyLen(), 0);
    if (ivLen > 0) c->SetVectorBuf(Cipher.IV->Key(), ivLen);
    c->Encrypt(buf.data(), int32_t(buf.size()));
    return buf;
}

TSecureBytes PBEDecrypt(const TPBECipher& Cipher, std::string_view Data) {
    platform::Assert(Cipher.CipherClass && Cipher.Key, "Assertion failure", kPkcs12Module);
    const int32_t ivLen = Cipher.IV ? Cipher.IV->KeyLen() : 0;
    TSecureBytes buf(Data);
    // Only the size is checked; no padding is removed here.
    crypto::CheckedCount(int64_t(buf.size()), "PBEDecrypt");
    std::unique_ptr<crypto::TCipher> c = Cipher.CipherClass->Create(Cipher.Key->Key(), Cipher.Key->KeyLen(), 0);
    if (ivLen > 0) c->SetVectorBuf(Cipher.IV->Key(), ivLen);
    c->Decrypt(buf.data(), int32_t(buf.size()));
    return buf;
}

// ---------------------------------------------------------------------------
// Names of schemes for messages

namespace {

// Maps a dotted OID to its display name for messages. It covers PBES1 schemes, PBES2 parts, HMACs,
// ciphers and digests that PKCS12SchemeName may meet.
const struct {
    const char* Dotted;
    const char* Name;
} kSchemeNames[] = {
    {"1.2.840.113549.1.12.1.1", "pbeWithSHAAnd128BitRC4"},
    {"1.2.840.113549.1.12.1.2", "pbeWithSHAAnd40BitRC4"},
    {"1.2.840.113549.1.12.1.3", "pbeWithSHAAnd3-KeyTripleDES-CBC"},
    {"1.2.840.113549.1.12.1.4", "pbeWithSHAAnd2-KeyTripleDES-CBC"},
    {"1.2.840.113549.1.12.1.5", "pbeWithSHAAnd128BitRC2-CBC"},
    {"1.2.840.113549.1.12.1.6", "pbewithSHAAnd40BitRC2-CBC"},
    {"1.2.840.113549.1.5.1", "pbeWithMD2AndDES-CBC"},
    {"1.2.840.113549.1.5.3", "pbeWithMD5AndDES-CBC"},
    {"1.2.840.113549.1.5.4", "pbeWithMD2AndRC2-CBC"},
    {"1.2.840.113549.1.5.6", "pbeWithMD5AndRC2-CBC"},
    {"1.2.840.113549.1.5.10", "pbeWithSHA1AndDES-CBC"},
    {"1.2.840.113549.1.5.11", "pbeWithSHA1AndRC2-CBC"},
    {"1.2.840.113549.1.5.12", "PBKDF2"},
    {"1.2.840.113549.1.5.13", "PBES2"},
    {"1.2.840.113549.2.7", "HMAC-SHA-1"},
    {"1.2.840.113549.2.8", "HMAC-SHA-224"},
    {"1.2.840.113549.2.9", "HMAC-SHA-256"},
    {"1.2.840.113549.2.10", "HMAC-SHA-384"},
    {"1.2.840.113549.2.11", "HMAC-SHA-512"},
    {"2.16.840.1.101.3.4.1.2", "AES-128-CBC"},
    {"2.16.840.1.101.3.4.1.22", "AES-192-CBC"},
    {"2.16.840.1.101.3.4.1.42", "AES-256-CBC"},
    {"1.2.840.113549.3.7", "DES-EDE3-CBC"},
    {"1.2.840.113549.3.2", "RC2-CBC"},
    {"1.3.14.3.2.7", "DES-CBC"},
    {"1.3.14.3.2.26", "SHA-1"},
    {"1.2.840.113549.2.5", "MD5"},
    {"1.2.840.113549.2.2", "MD2"},
    {"2.16.840.1.101.3.4.2.1", "SHA-256"},
    {"2.16.840.1.101.3.4.2.2", "SHA-384"},
    {"2.16.840.1.101.3.4.2.3", "SHA-512"},
    {"2.16.840.1.101.3.4.2.4", "SHA-224"},
    {"1.2.643.7.1.1.2.2", "GOST R 34.11-2012 (256 bit)"},
    {"1.2.643.7.1.1.2.3", "GOST R 34.11-2012 (512 bit)"},
};

// Searches the table in order. An unknown OID reads as "the scheme " followed by its dotted text;
// an OID that could not be read (empty) reads as "an unreadable scheme".
std::string NameOfOID(const std::string& Dotted) {
    for (const auto& e : kSchemeNames)
        if (Dotted == e.Dotted) return e.Name;
    return Dotted.empty() ? std::string("an unreadable scheme") : "the scheme " + Dotted;
}

}  // namespace

std::string PKCS12SchemeName(asn1::TASN1Struct* AlgorithmIdentifier) {
    using namespace detail12;
    std::string oid;
    // The read's result is not checked: when it fails, oid stays empty and the name becomes "an
    // unreadable scheme".
    ReadOID(Item(AlgorithmIdentifier, 0), oid);
    std::string name = NameOfOID(oid);
    // Only PBES2 gets its parts spelled out.
    if (oid != "1.2.840.113549.1.5.13") return name;
    // PBES2 { keyDerivationFunc { PBKDF2, { salt, iterations, keyLength?, prf? } }, encryptionScheme }
    asn1::TASN1Struct* params = Item(AlgorithmIdentifier, 1);
    asn1::TASN1Struct* kdf = Item(params, 0);
    // prfOid starts as HMAC-SHA-1, the name shown when the PBKDF2 parameters carry no PRF.
    std::string kdfOid, cipherOid, prfOid = "1.2.840.113549.2.7";
    ReadOID(Item(kdf, 0), kdfOid);
    ReadOID(Item(Item(params, 1), 0), cipherOid);
    asn1::TASN1Struct* kdfParams = Item(kdf, 1);
    // Past the salt and the count, an element with children is read as the PRF's
    // AlgorithmIdentifier; elements without children, such as keyLength, are passed over.
    for (int32_t i = 2; i < Count(kdfParams); ++i)
        if (Count(Item(kdfParams, i)) > 0) ReadOID(Item(Item(kdfParams, i), 0), prfOid);
    name += " (" + NameOfOID(kdfOid);
    if (kdfOid == "1.2.840.113549.1.5.12") name += " with " + NameOfOID(prfOid);
    // For example "PBES2 (PBKDF2 with HMAC-SHA-256, AES-256-CBC)"; a KDF other than PBKDF2 leaves
    // out the "with" part.
    return name + ", " + NameOfOID(cipherOid) + ")";
}

}  // namespace tls
