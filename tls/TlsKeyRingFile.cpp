// The key-ring file: writing and reading one PrivateContentInfo.
#include "tls/TlsKeyRingFile.h"

#include <cstring>

#include "asn1/Pkix.h"
#include "crypto/ConstTime.h"
#include "crypto/CxDes.h"
#include "crypto/CxRijndael.h"
#include "crypto/MpYarrow.h"
#include "crypto/ReadStrm.h"
#include "platform/Exceptions.h"
#include "tls/TlsCipherOids.h"
#include "tls/TlsKeyRing.h"
#include "x509/Cms.h"

namespace tls {

using asn1::TASN1Struct;
using crypto::ISecretKey;
using crypto::ISecretKeyRef;
using crypto::TCipherClass;
using platform::TSecureBytes;

namespace {

const char* const kModule = "TlsKeyRingFile";
const char* const kVaultLabel = "Vault Sealing Material";
const char* const kSealLabel = "Seal Checking Word";
const char* const kDataOID = "1.2.840.113549.1.7.1";
constexpr int32_t kCheckLen = 8;
constexpr int32_t kMacLen = 20;
constexpr uint8_t kWrapIV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

using TNodeRef = platform::TRef<TASN1Struct>;

// Builds an empty value carrying the template's type information, so that its fields can be
// reached by path.
TNodeRef NewValue(TASN1Struct* Template) {
    TNodeRef n(TASN1Struct::Create());
    n->CopyTypeInfo(Template);
    return n;
}

// Returns null when Rec is null or the path names no field.
TASN1Struct* Field(TASN1Struct* Rec, std::string_view Path) {
    asn1::PASN1Struct p = Rec ? Rec->FindField(Path) : nullptr;
    return p ? *p : nullptr;
}

// Like Field, but an absent field is an assertion failure.
TASN1Struct* Required(TASN1Struct* Rec, std::string_view Path) {
    TASN1Struct* f = Field(Rec, Path);
    platform::Assert(f != nullptr, "Assertion failure", kModule);
    return f;
}

// A null key, a key with a non-positive length or a key without octets gives an empty view.
std::string_view Octets(const ISecretKey* K) {
    if (!K || K->KeyLen() <= 0 || !K->Key()) return {};
    return {static_cast<const char*>(K->Key()), size_t(K->KeyLen())};
}

bool IsKeyAndIVMode(uint8_t Mode) {
    return Mode == crypto::cmPCFB || Mode == crypto::cmPipedPCFB || Mode == crypto::cmABC || Mode == crypto::cmCTR;
}

bool IsAESWrap(TCipherClass C) { return C->InheritsFrom(crypto::TAES_Wrap::ClassRef()); }
bool IsTripleDES(TCipherClass C) { return C->InheritsFrom(crypto::T3DES_ECB::ClassRef()); }

// Gives the key length in bits as four big-endian octets. For example, L = 32 gives 256 bits, the
// octets 00 00 01 00.
std::string SuppPubInfo(int32_t L) {
    const uint32_t bits = uint32_t(L) * 8;
    return {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
}

// RawRandom is given N*8, as for the CEK below. A non-positive N gives an empty string and draws
// nothing.
std::string RandomOctets(int32_t N) {
    std::string s(size_t(N > 0 ? N : 0), '\0');
    if (N > 0) crypto::RawRandom(s.data(), N * 8);
    return s;
}

// PasswordKDFSHA256 of the content-encryption key under one of the two labels.
ISecretKeyRef LabelKey(const ISecretKey* CEK, const char* Label, int32_t L) {
    ISecretKeyRef k;
    crypto::PasswordKDFSHA256(CEK->Key(), CEK->KeyLen(), Label, int32_t(std::strlen(Label)), 1, L, k);
    return k;
}

// XORs Buf with PasswordKDFSHA1 (password, salt = KEK, 1 iteration).
void MaskWithPassword(TSecureBytes& Buf, const ISecretKey* Password, const ISecretKey* KEK) {
    // The mask is exactly as long as Buf. XOR applied twice cancels out, so the same call masks
    // before encryption on save and unmasks after decryption on load.
    TSecureBytes mask(Buf.size());
    crypto::PasswordKDFSHA1ToBuf(Password->Key(), Password->KeyLen(), KEK->Key(), KEK->KeyLen(), 1, mask.data(),
                                 int32_t(mask.size()));
    for (size_t i = 0; i < Buf.size(); ++i) Buf.data()[i] ^= mask.data()[i];
}

std::string HMACSHA1(const ISecretKey* Key, std::string_view Data, int32_t Len) {
    // The full 20-octet HMAC is computed, then cut to Len octets.
    std::string mac(size_t(kMacLen), '\0');
    crypto::HMACBuf(Key->Key(), Key->KeyLen(), Data.data(), int32_t(Data.size()), crypto::haSHA1, mac.data(),
                    kMacLen);
    mac.resize(size_t(Len));
    return mac;
}

// The check value of a KEK: the first 8 octets of HMAC-SHA1(MacKey, KEK).
std::string CheckValue(const ISecretKey* MacKey, const ISecretKey* KEK) {
    return HMACSHA1(MacKey, Octets(KEK), kCheckLen);
}

bool SameOctets(std::string_view A, std::string_view B) {
    // Lengths are compared first, and the octets are compared in constant time.
    return A.size() == B.size() && crypto::CTMemEq(A.data(), B.data(), A.size());
}

void Digest(crypto::THashAlgorithm Algorithm, std::string_view Data, std::string& Out) {
    crypto::THashClass h = crypto::HashClassOf(Algorithm);
    platform::Assert(h != nullptr, "Assertion failure", kModule);
    // Out is sized to the hash's digest length before Done fills it.
    Out.assign(size_t(h->DigestSize()), '\0');
    h->Create(Data.data(), int64_t(Data.size()))->Done(Out.data());
}

}  // namespace

void SavePrivateContent(platform::TStream& Dest, std::string_view Plain, crypto::THashAlgorithm DigestAlgorithm,
                        TCipherClass CipherClass, const std::string& KeyWrapOID, bool KeyValidation,
                        int32_t Iterations, int32_t KDFScheme, std::string& ContentID, const ISecretKey* Password) {
    // Each precondition failure raises the same assertion error.
    platform::Assert(Iterations > 0 && Password && Password->KeyLen() > 0 && CipherClass, "Assertion failure",
                     kModule);
    TASN1Struct* fileTemplate = PrivateContentInfoTemplate();
    platform::Assert(fileTemplate != nullptr, "Assertion failure", kModule);

    // The content cipher and its key length L.
    const bool block = CipherClass->FBlockCipher;
    // kiv modes take their vector from the key material, so L grows by VectorSize*BlockSize. For
    // example, MaxKeySize 32, VectorSize 1 and BlockSize 16 give L = 48. Stream ciphers use L =
    // 32.
    const bool kiv = block && IsKeyAndIVMode(CipherClass->Mode());
    int32_t L = 32;
    if (block) L = CipherClass->MaxKeySize() + (kiv ? CipherClass->VectorSize() * CipherClass->BlockSize() : 0);
    std::string contentOID;
    platform::Assert(CipherOIDFromClass(L, CipherClass, kiv, contentOID), "Not a supported encryption algorithm",
                     kModule);
    // The wrap cipher and its key length K.
    bool wrapKIV = false;
    int32_t K = 0;
    TCipherClass wrapClass = nullptr;
    // The catalogue OID also gives K, the length of the key-encryption key, and whether the wrap
    // cipher takes a vector.
    platform::Assert(CipherClassFromOID(KeyWrapOID, wrapKIV, K, wrapClass) && wrapClass, "Assertion failure",
                     kModule);

    TNodeRef info = NewValue(fileTemplate);
    TASN1Struct* pi = info.Get();

    // The plain content: a digested-data value over the ring DER, padded for
    // a block cipher with n octets of n (a whole block when it fits already).
    TSecureBytes content;
    {
        TNodeRef dd = NewValue(x509::CmsType("DigestedData"));
        Required(dd.Get(), "version")->SetContentAsInteger(0);
        Required(dd.Get(), "/digestAlgorithm/algorithm")
            ->SetContentAsText(std::string_view(asn1::HashAlgorithmToOID(DigestAlgorithm)));
        Required(dd.Get(), "/encapContentInfo/eContentType")->SetContentAsText(std::string_view(kDataOID));
        std::string digest;
        Digest(DigestAlgorithm, Plain, digest);
        Required(dd.Get(), "/encapContentInfo/eContent/")->SetContents(Plain);
        Required(dd.Get(), "digest")->SetContents(digest);
        dd->CalculateLength();
        std::string der = dd->ToDER();
        // The DER is copied into secure storage and the plain string is zeroed at once.
        content = TSecureBytes(der);
        platform::SecureZero(der.data(), der.size());
        // The ring's octets inside the value are wiped with it.
        if (TASN1Struct* e = Field(dd.Get(), "/encapContentInfo/eContent/")) {
            // The tree would otherwise keep a plain copy of the ring until dd is released.
            TSecureBytes zero(e->Contents().size());
            e->SetContents(zero.view());
        }
    }
    if (block) {
        const int32_t bs = CipherClass->BlockSize();
        // For example, with bs = 16, 37 octets give n = 11 and 48 octets of output. 48 octets
        // already fill whole blocks, so a full block of 16 is added.
        const int32_t n = bs - int32_t(content.size() % size_t(bs));
        content.resize(content.size() + size_t(n), char(n));
    }

    // The key-encryption key, and its check value.
    ISecretKeyRef kek;
    TASN1Struct* kekid = Required(pi, "/contentEncryptionKey/kekid");
    // The KEK's derivation parameters are written into kekid, and the content key length L is
    // mixed in through SuppPubInfo. Load derives the KEK from the same fields.
    DeriveContentKey(Password, KDFScheme, Iterations, kek, K, kekid, SuppPubInfo(L), KeyWrapOID);
    // Triple-DES keys get their parity bits set before use.
    if (IsTripleDES(wrapClass)) crypto::SetDESParity(kek->Key(), kek->KeyLen());
    if (KeyValidation) {
        TASN1Struct* kv = Required(kekid, "keyValidation");
        ISecretKeyRef macKey;
        // The MAC key comes from the KEK, with its own parameters stored under keyValidation. Its
        // check value lets a load reject a wrong password before unwrapping.
        DeriveContentKey(kek.Get(), KDFScheme, Iterations, macKey, 64, kv, std::string(), hMACSHA1OID);
        Required(kv, "hmac")->SetContents(CheckValue(macKey.Get(), kek.Get()));
    }

    // The content-encryption key, wrapped.
    std::unique_ptr<crypto::TCipher> wrap =
        wrapClass->Create(kek->Key(), kek->KeyLen(), wrapKIV ? wrapClass->VectorSize() : 0);
    TSecureBytes cek{size_t(L)};
    // The CEK is fresh random octets for every save.
    crypto::RawRandom(cek.data(), L * 8);
    if (IsTripleDES(wrapClass)) crypto::SetDESParity(cek.data(), L);
    ISecretKeyRef cekKey = crypto::TSecretKey::CreateStr(cek.data(), L);
    Required(pi, "/contentEncryptionKey/keyEncryptionAlgorithm/algorithm")
        ->SetContentAsText(std::string_view(KeyWrapOID));
    std::string encryptedKey;
    if (IsAESWrap(wrapClass)) {
        TSecureBytes w(cek);
        wrap->SetVectorBuf(kWrapIV, 8);
        // The fixed vector is set, the CEK encrypted, and the resulting vector read back. The
        // wrapped key is the 8 vector octets followed by L octets, L + 8 in total, and load checks
        // that the vector returns to kWrapIV.
        wrap->Encrypt(w.data(), L);
        encryptedKey.resize(8);
        wrap->GetVectorBuf(encryptedKey.data(), 8);
        encryptedKey.append(w.view());
    } else {
        TSecureBytes w(cek);
        if (wrapClass->FBlockCipher) {
            const int32_t bs = wrapClass->BlockSize();
            const std::string iv = RandomOctets(bs);
            Required(pi, "/contentEncryptionKey/keyEncryptionAlgorithm/iv")->SetContents(iv);
            wrap->SetVectorBuf(iv.data(), bs);
            // For example, L = 32 and bs = 8 give n = 8, so 40 octets are masked and encrypted.
            const int32_t n = bs - L % bs;
            w.resize(w.size() + size_t(n), char(n));
        }
        MaskWithPassword(w, Password, kek.Get());
        wrap->Encrypt(w.data(), int32_t(w.size()));
        encryptedKey.assign(w.view());
    }
    Required(pi, "/contentEncryptionKey/encryptedKey")->SetContents(encryptedKey);

    // The content, encrypted under a key derived from the CEK.
    {
        // The Vault label keys the content and the Seal label keys its MAC, so the same CEK yields
        // two distinct keys.
        ISecretKeyRef contentKey = LabelKey(cekKey.Get(), kVaultLabel, L);
        std::unique_ptr<crypto::TCipher> c =
            CipherClass->Create(contentKey->Key(), contentKey->KeyLen(), kiv ? CipherClass->VectorSize() : 0);
        Required(pi, "/encryptionAlgorithm/algorithm")->SetContentAsText(std::string_view(contentOID));
        // kiv modes carry their vector in the key, so only the other block modes store a random
        // IV.
        if (block && !kiv) {
            const std::string iv = RandomOctets(CipherClass->BlockSize());
            Required(pi, "/encryptionAlgorithm/iv")->SetContents(iv);
            c->SetVectorBuf(iv.data(), int32_t(iv.size()));
        }
        c->Encrypt(content.data(), int32_t(content.size()));
    }
    Required(pi, "encryptedContent")->SetContents(content.view());
    {
        ISecretKeyRef macKey = LabelKey(cekKey.Get(), kSealLabel, L);
        // The full 20-octet HMAC covers the encrypted content, not the plaintext.
        Required(pi, "hMAC")->SetContents(HMACSHA1(macKey.Get(), content.view(), kMacLen));
    }
    if (ContentID.empty()) ContentID = RandomOctets(16);
    Required(pi, "contentID")->SetContents(ContentID);
    // Lengths are calculated before the value is written as DER.
    pi->CalculateLength();
    pi->SaveToStream(Dest);
}

bool LoadPrivateContent(platform::TStream& Source, TSecureBytes& Plain, std::string& ContentID,
                        const ISecretKey* Password) {
    Plain.clear();
    TASN1Struct* fileTemplate = PrivateContentInfoTemplate();
    platform::Assert(fileTemplate != nullptr, "Assertion failure", kModule);
    if (!Password || Password->KeyLen() <= 0) return false;
    TNodeRef info = NewValue(fileTemplate);
    TASN1Struct* pi = info.Get();
    pi->LoadFromStream(Source);
    // The content ID is read before any check, so it is set even when the load fails.
    if (TASN1Struct* id = Field(pi, "contentID")) ContentID.assign(id->Contents());

    auto oidOf = [&](std::string_view Path) {
        TASN1Struct* f = Field(pi, Path);
        return f && !f->Contents().empty() ? f->ContentAsOID() : std::string();
    };
    // The content cipher, L, and the content's shape.
    bool kiv = false;
    int32_t L = 0;
    TCipherClass contentClass = nullptr;
    // L comes from the content OID, and save chose that OID for the same L, so SuppPubInfo(L)
    // matches the value used at save.
    if (!CipherClassFromOID(oidOf("/encryptionAlgorithm/algorithm"), kiv, L, contentClass) || !contentClass ||
        L <= 0)
        return false;
    const bool block = contentClass->FBlockCipher;
    TASN1Struct* encrypted = Field(pi, "encryptedContent");
    if (!encrypted || encrypted->Contents().empty()) return false;
    // Block-cipher content must be a whole number of blocks.
    if (block && encrypted->Contents().size() % size_t(contentClass->BlockSize()) != 0) return false;
    // The wrap cipher and K.
    bool wrapKIV = false;
    int32_t K = 0;
    TCipherClass wrapClass = nullptr;
    const std::string wrapOID = oidOf("/contentEncryptionKey/keyEncryptionAlgorithm/algorithm");
    if (!CipherClassFromOID(wrapOID, wrapKIV, K, wrapClass) || !wrapClass || K <= 0) return false;

    // The key-encryption key; a wrong password shows at the check value.
    TASN1Struct* kekid = Field(pi, "/contentEncryptionKey/kekid");
    ISecretKeyRef kek;
    // The KEK is rebuilt from the parameters stored in kekid, and a length other than K is
    // refused.
    if (!kekid || !DeriveContentKeyFromInfo(Password, wrapOID, SuppPubInfo(L), kek, K, kekid) || !kek ||
        kek->KeyLen() != K)
        return false;
    if (IsTripleDES(wrapClass)) crypto::SetDESParity(kek->Key(), kek->KeyLen());
    // keyValidation is there when it carries a salt or a check value (its
    // iteration count alone is only the DEFAULT).
    TASN1Struct* kv = Field(kekid, "keyValidation");
    auto hasOctets = [&](std::string_view Name) {
        TASN1Struct* f = Field(kv, Name);
        return f && !f->Contents().empty();
    };
    // Without a salt or a check value the validation step is skipped, and a wrong password then
    // shows at the HMAC or in the padding.
    if (kv && (hasOctets("kdfParameter") || hasOctets("hmac"))) {
        ISecretKeyRef macKey;
        TASN1Struct* check = Field(kv, "hmac");
        if (!check || !DeriveContentKeyFromInfo(kek.Get(), hMACSHA1OID, std::string(), macKey, 64, kv) || !macKey)
            return false;
        if (!SameOctets(CheckValue(macKey.Get(), kek.Get()), check->Contents())) return false;
    }

    // The content-encryption key.
    std::unique_ptr<crypto::TCipher> wrap =
        wrapClass->Create(kek->Key(), kek->KeyLen(), wrapKIV ? wrapClass->VectorSize() : 0);
    TASN1Struct* encryptedKeyNode = Field(pi, "/contentEncryptionKey/encryptedKey");
    if (!encryptedKeyNode) return false;
    const std::string_view encryptedKey = encryptedKeyNode->Contents();
    TSecureBytes cek;
    if (IsAESWrap(wrapClass)) {
        // The wrapped key must be the 8 vector octets plus L octets of ciphertext.
        if (encryptedKey.size() != size_t(L) + 8) return false;
        TSecureBytes w(encryptedKey.substr(8));
        uint8_t check[8];
        wrap->SetVectorBuf(encryptedKey.data(), 8);
        wrap->Decrypt(w.data(), L);
        wrap->GetVectorBuf(check, 8);
        if (!crypto::CTMemEq(check, kWrapIV, 8)) return false;
        cek = std::move(w);
    } else {
        if (encryptedKey.empty()) return false;
        TSecureBytes w(encryptedKey);
        if (wrapClass->FBlockCipher) {
            const int32_t bs = wrapClass->BlockSize();
            TASN1Struct* ivNode = Field(pi, "/contentEncryptionKey/keyEncryptionAlgorithm/iv");
            // The stored IV must be one block long, and the wrapped key a whole number of blocks.
            if (!ivNode || ivNode->Contents().size() != size_t(bs) || w.size() % size_t(bs) != 0) return false;
            wrap->SetVectorBuf(ivNode->Contents().data(), bs);
        }
        wrap->Decrypt(w.data(), int32_t(w.size()));
        MaskWithPassword(w, Password, kek.Get());
        if (wrapClass->FBlockCipher) {
            const int32_t bs = wrapClass->BlockSize();
            const size_t n = size_t(bs - L % bs);
            // The padding length comes from L, not from the last octet. For L = 32 and bs = 8,
            // exactly 40 octets ending in eight octets of 8 are accepted.
            if (w.size() != size_t(L) + n) return false;
            for (size_t i = size_t(L); i < w.size(); ++i)
                if (uint8_t(w.data()[i]) != n) return false;
        } else if (w.size() < size_t(L)) {
            return false;
        }
        // A stream-wrapped key keeps its first L octets.
        w.resize(size_t(L));
        cek = std::move(w);
    }
    ISecretKeyRef cekKey = crypto::TSecretKey::CreateStr(cek.data(), int32_t(cek.size()));

    // The MAC over the encrypted content; without one the CEK keys the content.
    ISecretKeyRef contentKey = cekKey;
    if (TASN1Struct* mac = Field(pi, "hMAC"); mac && !mac->Contents().empty()) {
        // A stored MAC longer than 20 octets is refused. A shorter one is compared with the HMAC
        // cut to its length.
        if (mac->Contents().size() > size_t(kMacLen)) return false;
        contentKey = LabelKey(cekKey.Get(), kVaultLabel, L);
        ISecretKeyRef macKey = LabelKey(cekKey.Get(), kSealLabel, L);
        if (!SameOctets(HMACSHA1(macKey.Get(), encrypted->Contents(), int32_t(mac->Contents().size())),
                        mac->Contents()))
            return false;
    }

    // The content.
    TSecureBytes content(encrypted->Contents());
    {
        std::unique_ptr<crypto::TCipher> c =
            contentClass->Create(contentKey->Key(), contentKey->KeyLen(), kiv ? contentClass->VectorSize() : 0);
        if (block && !kiv) {
            TASN1Struct* ivNode = Field(pi, "/encryptionAlgorithm/iv");
            if (!ivNode || ivNode->Contents().size() != size_t(contentClass->BlockSize())) return false;
            c->SetVectorBuf(ivNode->Contents().data(), contentClass->BlockSize());
        }
        c->Decrypt(content.data(), int32_t(content.size()));
    }
    if (block) {
        // The last octet n must lie between 1 and the block size and must not exceed the content.
        // All n final octets must equal n before they are removed.
        const size_t n = uint8_t(content.data()[content.size() - 1]);
        if (n == 0 || n > size_t(contentClass->BlockSize()) || n > content.size()) return false;
        for (size_t i = content.size() - n; i < content.size(); ++i)
            if (uint8_t(content.data()[i]) != n) return false;
        content.resize(content.size() - n);
    }

    // The digested data: the digest must match its content.
    TNodeRef dd = NewValue(x509::CmsType("DigestedData"));
    {
        // The decrypted, unpadded octets are parsed as the DigestedData that save wrote.
        crypto::TReadStream plain(content.data(), int32_t(content.size()));
        dd->LoadFromStream(plain);
    }
    const std::string digestOID = [&] {
        TASN1Struct* f = Field(dd.Get(), "/digestAlgorithm/algorithm");
        return f && !f->Contents().empty() ? f->ContentAsOID() : std::string();
    }();
    // Written with version 0; the version lies in the first block, which the
    // MAC does not seal when the IV is changed.
    {
        TASN1Struct* v = Field(dd.Get(), "version");
        if (!v || v->Contents().size() != 1 || v->Contents()[0] != 0) return false;
    }
    crypto::THashAlgorithm hash{};
    // An unknown or unsupported digest algorithm raises an exception instead of returning false.
    if (!asn1::OIDToHashAlgorithm(digestOID, hash) || !crypto::HashClassOf(hash))
        throw platform::Exception("TCorvexII.LoadPrivateContentFromStream: Unsupported hash algorithm");
    TASN1Struct* eContent = Field(dd.Get(), "/encapContentInfo/eContent/");
    TASN1Struct* digest = Field(dd.Get(), "digest");
    if (!eContent || !digest) return false;
    std::string computed;
    Digest(hash, eContent->Contents(), computed);
    // The digest is recomputed over the ring's octets and compared in constant time.
    if (!SameOctets(computed, digest->Contents())) return false;
    // The octets are copied out before the parsed value's copy is zeroed.
    Plain = TSecureBytes(eContent->Contents());
    // The ring's octets in the parsed value are wiped before it goes.
    TSecureBytes zero(eContent->Contents().size());
    eContent->SetContents(zero.view());
    return true;
}

}  // namespace tls
