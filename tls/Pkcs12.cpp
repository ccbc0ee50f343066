// PKCS #12 files: the PFX with its MAC, content infos, safe bags and their
// attributes, and whole files read into plain lists or written in the
// layout the internal server exports.
#include "tls/Pkcs12.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "asn1/Pkix.h"
#include "crypto/ConstTime.h"
#include "crypto/RandomHook.h"
#include "tls/Pkcs12Internal.h"
#include "x509/Cms.h"

namespace tls {

using asn1::TASN1Struct;
using crypto::ISecretKey;
using crypto::ISecretKeyRef;
using platform::TSecureBytes;
using namespace detail12;

// ---------------------------------------------------------------------------
// Shared helpers

namespace detail12 {

// Always answers false, so a failing check can return through it. Reason is written only when the
// caller passed one.
bool Fail(std::string* Reason, std::string Why) {
    if (Reason) *Reason = std::move(Why);
    return false;
}

// Only a primitive universal tag 6 with content is read. A conversion that throws, or that yields
// empty text, answers false. When the conversion throws, Dotted keeps its old value.
bool ReadOID(TASN1Struct* Node, std::string& Dotted) {
    if (!x509::detail::IsUniversal(Node, 6, false) || Node->Length <= 0) return false;
    try {
        Dotted = Node->ContentAsOID();
    } catch (const platform::Exception&) {
        return false;
    }
    return !Dotted.empty();
}

namespace {
// Appends the content of a primitive node, or of every segment of a constructed one; each segment
// must itself be a universal tag 4. Past depth 8 the recursion stops with false, so nesting deeper
// than nine levels is refused instead of followed.
bool AppendOctets(TASN1Struct* Node, std::string& Out, int32_t Depth) {
    if (!Node || Depth > 8) return false;
    if (!Node->Constructed) {
        std::string_view c = Node->Contents();
        Out.append(c.data(), c.size());
        return true;
    }
    for (int32_t i = 0; i < Count(Node); ++i) {
        TASN1Struct* seg = Item(Node, i);
        if (!seg || seg->Cls != asn1::clsUniversal || seg->Tag != 4 || !AppendOctets(seg, Out, Depth + 1))
            return false;
    }
    return true;
}
}  // namespace

// The node's own tag is left to the caller to check. Octets is written only when every segment was
// read.
bool ReadOctets(TASN1Struct* Node, std::string& Octets) {
    std::string out;
    if (!Node || !AppendOctets(Node, out, 0)) return false;
    Octets = std::move(out);
    return true;
}

// Leading zero octets are stripped, keeping one, and the rest is read big-endian, so contents 08
// 00 give 2048. More than four octets, or a value outside 1 to kPKCS12MaxIterations, answers false
// with Reason set.
bool ReadIterations(TASN1Struct* Node, int32_t& Iterations, std::string* Reason) {
    if (!x509::detail::IsUniversal(Node, 2, false)) return Fail(Reason, "an iteration count is not an INTEGER");
    std::string_view c = Node->Contents();
    while (c.size() > 1 && c[0] == 0) c.remove_prefix(1);
    if (c.empty() || (uint8_t(c[0]) & 0x80) != 0 || c.size() > 4)
        return Fail(Reason, "an iteration count is out of range");
    int64_t v = 0;
    for (char b : c) v = (v << 8) | uint8_t(b);
    if (v < 1 || v > kPKCS12MaxIterations) return Fail(Reason, "an iteration count is out of range");
    Iterations = int32_t(v);
    return true;
}

// Without Whole, only the first element is decoded and whatever follows it is ignored;
// DecryptElement relies on this to pass over cipher padding. Empty input, a non-positive decode
// result or a platform exception gives nullptr, and any partly built node is freed.
TASN1Struct* DecodeFront(std::string_view Octets, bool Whole) {
    if (Whole) return x509::detail::DecodeWhole(Octets);
    TASN1Struct* v = nullptr;
    try {
        if (!Octets.empty() && ASN1DecodeDER(Octets, v) > 0) return v;
    } catch (const platform::Exception&) {
    }
    if (v) asn1::ASN1FreeAndNil(v);
    return nullptr;
}

TASN1Struct* AddSequence(TASN1Struct* Parent) {
    return x509::detail::AddConstructed(Parent, asn1::clsUniversal, 16);
}

void AddOID(TASN1Struct* Parent, const char* Dotted) {
    x509::detail::AddPrimitive(Parent, asn1::clsUniversal, 6, asn1::DottedToOID(Dotted));
}

void AddInteger(TASN1Struct* Parent, int32_t Value) {
    (*asn1::ASN1AddNewItem(Parent, asn1::clsUniversal, false, 2))->SetContentAsInteger(Value);
}

void AddOctets(TASN1Struct* Parent, std::string_view Octets) {
    x509::detail::AddPrimitive(Parent, asn1::clsUniversal, 4, Octets);
}

TASN1Struct* AddTagged(TASN1Struct* Parent, uint32_t Tag) {
    return x509::detail::AddConstructed(Parent, asn1::clsContextSpecific, Tag);
}

// The re-decoded copy, not Source, is attached to Parent, so Source stays with its owner. A DER
// that fails to decode stops at the assertion.
void AddCopy(TASN1Struct* Parent, TASN1Struct* Source) {
    // Through a wiping buffer: the source may be a private key.
    std::string der = Source->ToDER();
    TNodeHolder copy(DecodeFront(der, true));
    platform::SecureZero(der.data(), der.size());
    platform::Assert(copy.Node != nullptr, "Assertion failure", kPkcs12Module);
    asn1::ASN1AddItemCopy(Parent, copy.Node);
}

// New is placed in Out before the previous node is disposed of. A previous node with references is
// released, one with none is deleted, and a null Out needs nothing.
void Replace(TASN1Struct*& Out, TASN1Struct* New) {
    TASN1Struct* old = std::exchange(Out, New);
    if (!old) return;
    if (old->RefCount() > 0)
        old->Release();
    else
        delete old;
}

}  // namespace detail12

namespace {

// A node's DER in a wiping buffer (private keys pass through here).
TSecureBytes SecretDER(TASN1Struct* Node) {
    std::string s = Node->ToDER();
    TSecureBytes der(s);
    platform::SecureZero(s.data(), s.size());
    return der;
}

// The hook is given the length in bits, Count * 8, which is 160 for the 20-octet MAC salt. An
// unset hook stops at the assertion.
TSecureBytes RandomBytes(int32_t Count) {
    platform::Assert(crypto::RandomHook != nullptr, "Assertion failure", kPkcs12Module);
    TSecureBytes b{size_t(Count)};
    crypto::RandomHook(b.data(), Count * 8);
    return b;
}

// Wraps raw octets, such as a salt, as a secret key for PBESetup and the PKCS #12 key derivation.
ISecretKeyRef KeyOf(std::string_view Bytes) {
    ISecretKeyRef k(new crypto::TSecretKey);
    k->SetKey(Bytes.data(), int32_t(Bytes.size()), 0);
    return k;
}

// Unlike AddSequence, the node has no parent. The caller owns it, through a TNodeHolder or by
// handing it to Finish.
TASN1Struct* NewSequence() {
    TASN1Struct* n = nullptr;
    asn1::ASN1NewNode(n, asn1::clsUniversal, true, 16);
    return n;
}

// Lengths are computed over the finished tree before it replaces whatever Out held.
void Finish(TASN1Struct*& Out, TASN1Struct* Built) {
    Built->CalculateLength();
    Replace(Out, Built);
}

// SEQUENCE { algorithm, SEQUENCE { salt, iterations } } of scheme N with a
// fresh 8-byte salt, and the cipher it sets up.
TPBECipher AddPBEAlgorithm(TASN1Struct* Parent, int32_t N, const ISecretKey* Password, int32_t Iterations,
                           bool AlwaysIterations) {
    // Both key and content encryption need a Password and stop at the assertion without one.
    // AlwaysIterations writes the count even when it is 1; BuildKeyBag asks for this, while
    // content infos omit a count of 1.
    platform::Assert(Password != nullptr && Iterations >= 1, "Assertion failure", kPkcs12Module);
    TSecureBytes salt = RandomBytes(8);
    TPBECipher c;
    platform::Assert(PBESetup(N, Password, KeyOf(salt).Get(), Iterations, c), "Assertion failure", kPkcs12Module);
    TASN1Struct* alg = AddSequence(Parent);
    AddOID(alg, c.AlgorithmID.c_str());
    TASN1Struct* params = AddSequence(alg);
    AddOctets(params, salt);
    if (AlwaysIterations || Iterations > 1) AddInteger(params, Iterations);
    return c;
}

// Each attribute carries exactly one value, inside a SET (universal tag 17).
void AddAttribute(TASN1Struct* Attrs, const char* Oid, uint32_t ValueTag, std::string_view Value) {
    TASN1Struct* a = AddSequence(Attrs);
    AddOID(a, Oid);
    TASN1Struct* set = x509::detail::AddConstructed(a, asn1::clsUniversal, 17);
    x509::detail::AddPrimitive(set, asn1::clsUniversal, ValueTag, Value);
}

// SET OF Attribute with the local key id and friendly name when not empty
// and the CSP name when given; nothing when all are empty.
void AddBagAttributes(TASN1Struct* Bag, std::string_view LocalKeyID, std::u16string_view FriendlyName,
                      const std::u16string_view* CSPName) {
    // CSPName is tested as a pointer, not for content. BuildKeyBag always passes one, so every key
    // bag gets an attribute set holding a CSP name attribute, possibly with an empty name.
    // Certificate bags pass no CSPName. Names are written as BMP strings (tag 30).
    if (LocalKeyID.empty() && FriendlyName.empty() && !CSPName) return;
    TASN1Struct* attrs = x509::detail::AddConstructed(Bag, asn1::clsUniversal, 17);
    if (!LocalKeyID.empty()) AddAttribute(attrs, id_localKeyId, 4, LocalKeyID);
    if (!FriendlyName.empty()) AddAttribute(attrs, id_friendlyName, 30, asn1::WideStringToBMP(FriendlyName));
    if (CSPName) AddAttribute(attrs, id_cspName, 30, asn1::WideStringToBMP(*CSPName));
}

// Reads the attributes of a bag (item 2, optional): every one must be
// SEQUENCE { OID, SET }; the first values of local key id and friendly name
// are taken.
bool ReadBagAttributes(TASN1Struct* Bag, std::string& LocalKeyID, std::u16string& FriendlyName) {
    // A missing attribute set is a success that leaves the outputs untouched. Each attribute must
    // be a two-element SEQUENCE of an OID and a SET, or the whole read fails. An empty set or a
    // constructed first value is passed over, and later repeats of an attribute are ignored. A
    // friendly name of odd length fails the read.
    TASN1Struct* attrs = Item(Bag, 2);
    if (!attrs) return true;
    if (Count(attrs) < 0) return false;
    std::string id;
    std::u16string name;
    bool haveId = false, haveName = false;
    for (int32_t i = 0; i < Count(attrs); ++i) {
        TASN1Struct* a = Item(attrs, i);
        std::string oid;
        if (!IsSequence(a) || Count(a) != 2 || !ReadOID(Item(a, 0), oid) ||
            !x509::detail::IsUniversal(Item(a, 1), 17, true))
            return false;
        TASN1Struct* v = Item(Item(a, 1), 0);
        if (!v || v->Constructed) continue;
        if (oid == id_localKeyId && !haveId) {
            id.assign(v->Contents());
            haveId = true;
        } else if (oid == id_friendlyName && !haveName) {
            if (v->Contents().size() % 2 != 0) return false;
            name = asn1::BMPToWideString(v->Contents());
            haveName = true;
        }
    }
    // The outputs are written only here, so a failed read leaves the caller's strings as they
    // were.
    if (haveId) LocalKeyID = std::move(id);
    if (haveName) FriendlyName = std::move(name);
    return true;
}

// The value inside a bag's [0]: the bag must be SEQUENCE { OID, [0] {...} }.
TASN1Struct* BagValue(TASN1Struct* Bag, std::string& BagId) {
    // The returned node lies inside Bag and stays owned by it.
    if (!IsSequence(Bag) || Count(Bag) < 2 || !ReadOID(Item(Bag, 0), BagId)) return nullptr;
    TASN1Struct* v = Item(Bag, 1);
    if (!x509::detail::IsContext(v, 0) || Count(v) < 1) return nullptr;
    return Item(v, 0);
}

// SEQUENCE { typeId, [0] { OCTET STRING } } of certificate and CRL bags:
// the type and the element the octets hold.
TASN1Struct* TypedValue(TASN1Struct* Value, std::string& TypeId) {
    if (!IsSequence(Value) || Count(Value) < 2 || !ReadOID(Item(Value, 0), TypeId)) return nullptr;
    TASN1Struct* t = Item(Value, 1);
    std::string octets;
    if (!x509::detail::IsContext(t, 0) || Count(t) < 1 || !x509::detail::IsUniversal(Item(t, 0), 4, false) ||
        !ReadOctets(Item(t, 0), octets))
        return nullptr;
    // The element is newly decoded from the octets, and the caller owns it; ExtractTypedBag holds
    // it in a TNodeHolder. The result is nullptr when the octets do not decode.
    return DecodeFront(octets, true);
}

void AddTypedOctets(TASN1Struct* Value, const char* TypeId, std::string_view DER) {
    AddOID(Value, TypeId);
    AddOctets(AddTagged(Value, 0), DER);
}

// A ContentInfo { type, [0] content }: its type identifier and content.
TASN1Struct* ContentOf(TASN1Struct* ContentInfo, std::string& Type) {
    // As with BagValue, the content returned is a node inside ContentInfo, not a copy. Type is
    // filled even when the content then turns out to be missing.
    if (!IsSequence(ContentInfo) || Count(ContentInfo) < 2 || !ReadOID(Item(ContentInfo, 0), Type)) return nullptr;
    TASN1Struct* c = Item(ContentInfo, 1);
    if (!x509::detail::IsContext(c, 0) || Count(c) < 1) return nullptr;
    return Item(c, 0);
}

TASN1Struct* DataContentInfo(std::string_view DER) {
    TASN1Struct* ci = NewSequence();
    AddOID(ci, x509::id_data);
    AddOctets(AddTagged(ci, 0), DER);
    return ci;
}

// Decrypts Encrypted and decodes the element at its front (the padding
// behind it is not examined); must be a SEQUENCE.
TASN1Struct* DecryptElement(const TPBECipher& Cipher, std::string_view Encrypted) {
    // When an IV is present, the ciphertext must be non-empty and a whole number of IV-sized
    // blocks. With an 8-octet IV, 24 octets pass and 20 are refused; without an IV, no length is
    // checked. A decoded element that is not a SEQUENCE is freed, and nullptr is returned, which
    // the callers report as kWrongPassword.
    const int32_t block = Cipher.IV ? Cipher.IV->KeyLen() : 0;
    if (block > 0 && (Encrypted.empty() || Encrypted.size() % size_t(block) != 0)) return nullptr;
    TSecureBytes plain = PBEDecrypt(Cipher, Encrypted);
    TASN1Struct* n = DecodeFront(plain.view(), false);
    if (n && !IsSequence(n)) asn1::ASN1FreeAndNil(n);
    return n;
}

// One message covers both causes, since a wrong password and damaged ciphertext both show only as
// undecodable plaintext.
const char* const kWrongPassword = "it could not be decrypted: the password is wrong or the file is damaged";

}  // namespace

// ---------------------------------------------------------------------------
// PFX

void BuildPFX(TASN1Struct* AuthenticatedSafe, const ISecretKey* Password, int32_t Iterations, TASN1Struct*& PFX) {
    // Lays out version 3 and the authenticated safe as a data ContentInfo, plus a MacData when a
    // Password is given. The HMAC covers exactly the DER placed in the OCTET STRING, and VerifyPFX
    // recomputes it over those same octets. Without a password no MacData is written, and
    // VerifyPFX then reports a missing MAC.
    platform::Assert(AuthenticatedSafe != nullptr, "Assertion failure", kPkcs12Module);
    TNodeHolder pfx(NewSequence());
    AddInteger(pfx.Node, 3);
    TSecureBytes der = SecretDER(AuthenticatedSafe);
    TASN1Struct* authSafe = AddSequence(pfx.Node);
    AddOID(authSafe, x509::id_data);
    AddOctets(AddTagged(authSafe, 0), der);
    if (Password) {
        platform::Assert(Iterations >= 1, "Assertion failure", kPkcs12Module);
        // The key derived from the 20-octet salt is 20 octets long, the SHA-1 digest size of the
        // HMAC below. A count of 1 is left out of MacData, and VerifyPFX reads an absent count as
        // 1.
        TSecureBytes salt = RandomBytes(20);
        platform::TRef<TPKCS12KDF3> key(new TPKCS12KDF3);
        key->DeriveKeyIterated(Password, KeyOf(salt).Get(), Iterations, 20);
        uint8_t mac[20];
        crypto::HMACBuf(key->Key(), key->KeyLen(), der.data(), int32_t(der.size()), crypto::haSHA1, mac, 20);
        TASN1Struct* macData = AddSequence(pfx.Node);
        TASN1Struct* m = AddSequence(macData);
        AddOID(AddSequence(m), "1.3.14.3.2.26");
        AddOctets(m, std::string_view(reinterpret_cast<char*>(mac), 20));
        AddOctets(macData, salt);
        if (Iterations != 1) AddInteger(macData, Iterations);
    }
    Finish(PFX, pfx.Release());
}

// The checks run in order: shape, content type (signedData integrity is named separately), MacData
// layout, hash support and digest length, and only then the password. Damaged structure is
// therefore reported even without a password. The key length equals the digest size, and the
// comparison runs in constant time. AuthenticatedSafe is replaced only after the MAC matches and
// the contents decode as a SEQUENCE. Any platform exception becomes a Reason.
bool VerifyPFX(TASN1Struct* PFX, const ISecretKey* Password, TASN1Struct*& AuthenticatedSafe, std::string* Reason) {
    try {
        if (!IsSequence(PFX) || Count(PFX) < 3) {
            if (IsSequence(PFX) && Count(PFX) == 2) return Fail(Reason, "it has no integrity MAC");
            return Fail(Reason, "it is not a PKCS #12 file");
        }
        std::string type, content;
        TASN1Struct* data = ContentOf(Item(PFX, 1), type);
        if (type == x509::id_signedData) return Fail(Reason, "its integrity is protected by a signature, not a MAC");
        if (type != x509::id_data || !IsOctetString(data) ||
            !ReadOctets(data, content))
            return Fail(Reason, "it is not a PKCS #12 file");
        TASN1Struct* macData = Item(PFX, 2);
        TASN1Struct* mac = Item(macData, 0);
        TASN1Struct* digest = Item(mac, 1);
        TASN1Struct* digestAlg = Item(mac, 0);
        std::string hashOid, salt;
        if (Count(macData) < 2 || Count(mac) != 2 || !x509::detail::IsUniversal(digest, 4, false) ||
            Count(digestAlg) < 1 || !ReadOID(Item(digestAlg, 0), hashOid) ||
            !x509::detail::IsUniversal(Item(macData, 1), 4, false) || !ReadOctets(Item(macData, 1), salt))
            return Fail(Reason, "its integrity MAC is damaged");
        int32_t iterations = 1;
        if (Count(macData) > 2 && !ReadIterations(Item(macData, 2), iterations, Reason)) return false;
        crypto::THashAlgorithm alg;
        crypto::THashClass hc = asn1::OIDToHashAlgorithm(hashOid, alg) ? crypto::HashClassOf(alg) : nullptr;
        if (!hc || !PKCS12KDFSupportsHash(hc))
            return Fail(Reason, "its integrity MAC uses HMAC with " + PKCS12SchemeName(digestAlg) +
                                    ", which is not supported (only SHA-1, MD5 and MD2 are)");
        std::string_view expected = digest->Contents();
        if (int32_t(expected.size()) != hc->DigestSize())
            return Fail(Reason, "its integrity MAC has the wrong length for " + PKCS12SchemeName(digestAlg));
        if (!Password) return Fail(Reason, "no password was given");
        platform::TRef<TPKCS12KDF3> key(new TPKCS12KDF3);
        key->SetHashClass(hc);
        key->DeriveKeyIterated(Password, KeyOf(salt).Get(), iterations, hc->DigestSize());
        TSecureBytes computed{size_t(hc->DigestSize())};
        // The size is checked before content.size() is narrowed to int32_t for HMACBuf.
        crypto::CheckedCount(int64_t(content.size()), "VerifyPFX");
        crypto::HMACBuf(key->Key(), key->KeyLen(), content.data(), int32_t(content.size()), hc->Algorithm(),
                        computed.data(), hc->DigestSize());
        if (!crypto::CTMemEq(computed.data(), expected.data(), expected.size()))
            return Fail(Reason, "its integrity MAC does not match: the password is wrong or the file is damaged");
        TASN1Struct* safe = DecodeFront(content, true);
        if (!safe || !IsSequence(safe)) {
            if (safe) asn1::ASN1FreeAndNil(safe);
            return Fail(Reason, "its contents are damaged");
        }
        Replace(AuthenticatedSafe, safe);
        return true;
    } catch (const platform::Exception& e) {
        return Fail(Reason, std::string("it could not be read: ") + e.what());
    }
}

// ---------------------------------------------------------------------------
// Content infos

void SafeContentsToContentInfo(TASN1Struct* SafeContents, const ISecretKey* Password, int32_t Iterations,
                               TASN1Struct*& ContentInfo, int32_t PBE) {
    // pbeNone gives a plain data ContentInfo. Any other scheme gives EncryptedData version 0,
    // whose EncryptedContentInfo holds the data type, the PBE algorithm and the ciphertext under a
    // primitive context tag 0; this is the form ContentInfoToSafeContents reads back.
    platform::Assert(SafeContents != nullptr, "Assertion failure", kPkcs12Module);
    TSecureBytes der = SecretDER(SafeContents);
    if (PBE == pbeNone) {
        Finish(ContentInfo, DataContentInfo(der));
        return;
    }
    TNodeHolder ci(NewSequence());
    AddOID(ci.Node, x509::id_encryptedData);
    TASN1Struct* ed = AddSequence(AddTagged(ci.Node, 0));
    AddInteger(ed, 0);
    TASN1Struct* eci = AddSequence(ed);
    AddOID(eci, x509::id_data);
    TPBECipher c = AddPBEAlgorithm(eci, PBE, Password, Iterations, false);
    x509::detail::AddPrimitive(eci, asn1::clsContextSpecific, 0, PBEEncrypt(c, der));
    Finish(ContentInfo, ci.Release());
}

// Data contents must decode whole to a SEQUENCE. EncryptedData contents are decrypted with the
// parameters at item 1 of the EncryptedContentInfo, and failures become kWrongPassword. Any other
// type, such as envelopedData, is named in Reason. SafeContents changes only on success.
bool ContentInfoToSafeContents(TASN1Struct* ContentInfo, const ISecretKey* Password, TASN1Struct*& SafeContents,
                               std::string* Reason) {
    try {
        std::string type, octets;
        TASN1Struct* content = ContentOf(ContentInfo, type);
        if (!content) return Fail(Reason, "a content of it is damaged");
        TASN1Struct* result = nullptr;
        if (type == x509::id_data) {
            if (!IsOctetString(content) || !ReadOctets(content, octets))
                return Fail(Reason, "a content of it is damaged");
            result = DecodeFront(octets, true);
            if (result && !IsSequence(result)) asn1::ASN1FreeAndNil(result);
            if (!result) return Fail(Reason, "a content of it is damaged");
        } else if (type == x509::id_encryptedData) {
            // EncryptedData { version, EncryptedContentInfo { type, algorithm, [0] IMPLICIT octets } }
            TASN1Struct* eci = Item(content, 1);
            TASN1Struct* enc = Item(eci, 2);
            if (!IsSequence(content) || !IsSequence(eci) || Count(Item(eci, 1)) < 1 ||
                !x509::detail::IsContext(enc, 0) || !ReadOctets(enc, octets))
                return Fail(Reason, "an encrypted content of it is damaged");
            TPBECipher c;
            if (!ParsePBEParams(Item(eci, 1), Password, c, Reason)) return false;
            result = DecryptElement(c, octets);
            if (!result) return Fail(Reason, kWrongPassword);
        } else {
            std::string name = type == x509::id_envelopedData ? "public-key encryption (envelopedData)" : type;
            return Fail(Reason, "a content of it uses " + name + ", which is not supported");
        }
        Replace(SafeContents, result);
        return true;
    } catch (const platform::Exception& e) {
        return Fail(Reason, std::string("a content of it could not be read: ") + e.what());
    }
}

// ---------------------------------------------------------------------------
// Bags

void BuildKeyBag(TASN1Struct* PrivateKeyInfo, const ISecretKey* Password, std::string_view LocalKeyID,
                 TASN1Struct*& SafeBag, int32_t PBE, int32_t Iterations, std::u16string_view CSPName,
                 std::u16string_view FriendlyName) {
    // With pbeNone, PrivateKeyInfo is copied into a keyBag. Otherwise a pkcs8ShroudedKeyBag holds
    // the PBE algorithm, always with its count, and the ciphertext of the key's DER.
    platform::Assert(PrivateKeyInfo != nullptr, "Assertion failure", kPkcs12Module);
    TNodeHolder bag(NewSequence());
    TSecureBytes der = SecretDER(PrivateKeyInfo);
    if (PBE == pbeNone) {
        AddOID(bag.Node, id_keyBag);
        AddCopy(AddTagged(bag.Node, 0), PrivateKeyInfo);
    } else {
        AddOID(bag.Node, id_pkcs8ShroudedKeyBag);
        TASN1Struct* epki = AddSequence(AddTagged(bag.Node, 0));
        TPBECipher c = AddPBEAlgorithm(epki, PBE, Password, Iterations, true);
        AddOctets(epki, PBEEncrypt(c, der));
    }
    AddBagAttributes(bag.Node, LocalKeyID, FriendlyName, &CSPName);
    Finish(SafeBag, bag.Release());
}

void BuildCertBag(TASN1Struct* Certificate, std::string_view LocalKeyID, std::u16string_view FriendlyName,
                  TASN1Struct*& SafeBag) {
    // Certificate bags carry the local key id and friendly name but never a CSP name. CRL bags
    // carry no attributes at all.
    platform::Assert(Certificate != nullptr, "Assertion failure", kPkcs12Module);
    TNodeHolder bag(NewSequence());
    AddOID(bag.Node, id_certBag);
    AddTypedOctets(AddSequence(AddTagged(bag.Node, 0)), id_x509Certificate, Certificate->ToDER());
    AddBagAttributes(bag.Node, LocalKeyID, FriendlyName, nullptr);
    Finish(SafeBag, bag.Release());
}

void BuildCRLBag(TASN1Struct* CRL, TASN1Struct*& SafeBag) {
    platform::Assert(CRL != nullptr, "Assertion failure", kPkcs12Module);
    TNodeHolder bag(NewSequence());
    AddOID(bag.Node, id_crlBag);
    AddTypedOctets(AddSequence(AddTagged(bag.Node, 0)), id_x509CRL, CRL->ToDER());
    Finish(SafeBag, bag.Release());
}

// Builds PrivateKeyInfo from version 0, rsaEncryption with NULL parameters, the key's DER as an
// OCTET STRING, and a [0] holding one key-usage attribute. The BIT STRING is three octets: 0
// unused bits, then KeyUsage's low octet and high octet, so 0x0180 gives 00 80 01.
void BuildRSAPrivateKeyInfo(TASN1Struct* RSAPrivateKey, uint16_t KeyUsage, TASN1Struct*& PrivateKeyInfo) {
    platform::Assert(RSAPrivateKey != nullptr, "Assertion failure", kPkcs12Module);
    TNodeHolder pki(NewSequence());
    AddInteger(pki.Node, 0);
    TASN1Struct* alg = AddSequence(pki.Node);
    AddOID(alg, "1.2.840.113549.1.1.1");
    asn1::ASN1AddNewItem(alg, asn1::clsUniversal, false, 5);
    TSecureBytes der = SecretDER(RSAPrivateKey);
    AddOctets(pki.Node, der);
    TASN1Struct* attr = AddSequence(AddTagged(pki.Node, 0));
    AddOID(attr, "2.5.29.15");
    const char bits[3] = {0, char(KeyUsage & 0xFF), char(KeyUsage >> 8)};
    x509::detail::AddPrimitive(x509::detail::AddConstructed(attr, asn1::clsUniversal, 17), asn1::clsUniversal, 3,
                               std::string_view(bits, 3));
    Finish(PrivateKeyInfo, pki.Release());
}

// keyBag values are re-decoded, so the caller gets its own node; shrouded values are decrypted
// with the bag's PBE parameters. Attributes are read first, and malformed ones fail the bag.
// PrivateKeyInfo, LocalKeyID and FriendlyName are all written only on success.
bool ExtractPrivateKeyInfo(TASN1Struct* SafeBag, const ISecretKey* Password, TASN1Struct*& PrivateKeyInfo,
                           std::string& LocalKeyID, std::u16string& FriendlyName, std::string* Reason) {
    try {
        std::string bagId;
        TASN1Struct* value = BagValue(SafeBag, bagId);
        if (!value) return Fail(Reason, "a bag of it is damaged");
        std::string id;
        std::u16string name;
        if (!ReadBagAttributes(SafeBag, id, name)) return Fail(Reason, "the attributes of a key are damaged");
        TASN1Struct* pki = nullptr;
        if (bagId == id_keyBag) {
            if (!IsSequence(value)) return Fail(Reason, "a key of it is damaged");
            pki = DecodeFront(value->ToDER(), true);
        } else if (bagId == id_pkcs8ShroudedKeyBag) {
            std::string octets;
            if (!IsSequence(value) || Count(Item(value, 0)) < 1 ||
                !IsOctetString(Item(value, 1)) ||
                !ReadOctets(Item(value, 1), octets))
                return Fail(Reason, "an encrypted key of it is damaged");
            TPBECipher c;
            if (!ParsePBEParams(Item(value, 0), Password, c, Reason)) return false;
            pki = DecryptElement(c, octets);
            if (!pki) return Fail(Reason, kWrongPassword);
        } else {
            return Fail(Reason, "the bag holds no private key");
        }
        if (!pki) return Fail(Reason, "a key of it is damaged");
        Replace(PrivateKeyInfo, pki);
        LocalKeyID = std::move(id);
        FriendlyName = std::move(name);
        return true;
    } catch (const platform::Exception& e) {
        return Fail(Reason, std::string("a key of it could not be read: ") + e.what());
    }
}

namespace {

// The element of a certificate or CRL bag of BagType whose value type is one
// of Types; with LocalKeyID, the bag's attributes are read as well.
bool ExtractTypedBag(TASN1Struct* SafeBag, const char* BagType, std::initializer_list<const char*> Types,
                     TASN1Struct*& Out, std::string* LocalKeyID) {
    // With LocalKeyID, the bag's attributes must read well, and the friendly name read is
    // discarded; without it, they are not examined. Out is replaced only when the element decodes
    // and its type is one of Types. Any platform exception gives false.
    try {
        std::string bagId, typeId, id;
        std::u16string name;
        TASN1Struct* value = BagValue(SafeBag, bagId);
        if (!value || bagId != BagType || (LocalKeyID && !ReadBagAttributes(SafeBag, id, name))) return false;
        TNodeHolder element(TypedValue(value, typeId));
        if (!element.Node || std::find(Types.begin(), Types.end(), typeId) == Types.end()) return false;
        Replace(Out, element.Release());
        if (LocalKeyID) *LocalKeyID = std::move(id);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

}  // namespace

bool ExtractCertificate(TASN1Struct* SafeBag, TASN1Struct*& Certificate, std::string& LocalKeyID) {
    return ExtractTypedBag(SafeBag, id_certBag, {id_x509Certificate}, Certificate, &LocalKeyID);
}

bool ExtractCRL(TASN1Struct* SafeBag, TASN1Struct*& CRL) {
    // Files written before the identifier was mended carry the certificate
    // type in CRL bags.
    return ExtractTypedBag(SafeBag, id_crlBag, {id_x509CRL, id_x509Certificate}, CRL, nullptr);
}

// Accepts only version 0, as the single octet 00, and only the rsaEncryption identifier; the
// algorithm's parameters are not checked. The inner octets are wiped once decoded, and the result
// must be a SEQUENCE.
bool ExtractRSAPrivateKey(TASN1Struct* PrivateKeyInfo, TASN1Struct*& RSAPrivateKey) {
    try {
        std::string oid, octets;
        TASN1Struct* version = Item(PrivateKeyInfo, 0);
        if (!IsSequence(PrivateKeyInfo) || !x509::detail::IsUniversal(version, 2, false) ||
            version->Contents() != std::string_view("\0", 1) || !ReadOID(Item(Item(PrivateKeyInfo, 1), 0), oid) ||
            oid != "1.2.840.113549.1.1.1" || !x509::detail::IsUniversal(Item(PrivateKeyInfo, 2), 4, false) ||
            !ReadOctets(Item(PrivateKeyInfo, 2), octets))
            return false;
        TASN1Struct* key = DecodeFront(octets, true);
        platform::SecureZero(octets.data(), octets.size());
        if (!key) return false;
        if (!IsSequence(key)) {
            asn1::ASN1FreeAndNil(key);
            return false;
        }
        Replace(RSAPrivateKey, key);
        return true;
    } catch (const platform::Exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Whole files

bool ReadPKCS12(std::string_view Data, const ISecretKey* Password, const TPasswordEvent& OnPassword,
                TPKCS12Contents& Contents) {
    // Without a Password, OnPassword must be given or the call throws. No key, or an empty one,
    // after the prompt returns false without an exception. Every other failure throws EPKCS12Error
    // with the reason, because fail never returns.
    ISecretKeyRef asked;
    if (!Password) {
        if (!OnPassword) throw EPKCS12Error("Could not open the PKCS #12 file: no password was given.");
        asked = new crypto::TSecretKey;
        OnPassword(nullptr, asked);
        if (!asked || asked->KeyLen() <= 0) return false;
        Password = asked.Get();
    }
    auto fail = [](const std::string& Why) { throw EPKCS12Error("Could not open the PKCS #12 file: " + Why + "."); };
    TNodeHolder pfx(DecodeFront(Data, true));
    if (!pfx.Node) fail("it is not a PKCS #12 file or it is damaged");
    std::string reason;
    TNodeHolder safe;
    if (!VerifyPFX(pfx.Node, Password, safe.Node, &reason)) fail(reason);
    TPKCS12Contents read;
    // Each ContentInfo of the authenticated safe is opened in turn. A key bag that fails throws,
    // while certificate and CRL bags that fail to extract are skipped silently. Contents is
    // assigned only after the whole file has been read.
    for (int32_t i = 0; i < Count(safe.Node); ++i) {
        TNodeHolder contents;
        if (!ContentInfoToSafeContents(Item(safe.Node, i), Password, contents.Node, &reason)) fail(reason);
        for (int32_t k = 0; k < Count(contents.Node); ++k) {
            TASN1Struct* bag = Item(contents.Node, k);
            std::string bagId;
            if (!BagValue(bag, bagId)) fail("a bag of it is damaged");
            if (bagId == id_keyBag || bagId == id_pkcs8ShroudedKeyBag) {
                TNodeHolder pki;
                TPKCS12Key key;
                if (!ExtractPrivateKeyInfo(bag, Password, pki.Node, key.LocalKeyID, key.FriendlyName, &reason))
                    fail(reason);
                key.PrivateKeyInfo = SecretDER(pki.Node);
                read.Keys.push_back(std::move(key));
            } else if (bagId == id_certBag) {
                TNodeHolder cert;
                TPKCS12Certificate c;
                if (ExtractCertificate(bag, cert.Node, c.LocalKeyID)) {
                    c.DER = cert.Node->ToDER();
                    read.Certificates.push_back(std::move(c));
                }
            } else if (bagId == id_crlBag) {
                TNodeHolder crl;
                if (ExtractCRL(bag, crl.Node)) read.CRLs.push_back(crl.Node->ToDER());
            }
            // Secret bags and nested safe contents are not used here.
        }
    }
    Contents = std::move(read);
    return true;
}

// A Password must be given, because the key bag is always shrouded with pbeSHA1_3DES3. The safe
// holds two ContentInfos. The first is an unencrypted data one holding the key bag alone. The
// second is encrypted with pbeSHA1RC2_40 and holds one bag per item, in order.
std::string WritePKCS12(TASN1Struct* RSAPrivateKey, uint16_t KeyUsage, const ISecretKey* Password,
                        std::string_view KeyLocalKeyID, std::u16string_view CSPName,
                        std::u16string_view KeyFriendlyName, const std::vector<TPKCS12WriteItem>& Items,
                        int32_t Iterations) {
    TNodeHolder pki, bag, keys, certs, ci, safe, pfx;
    BuildRSAPrivateKeyInfo(RSAPrivateKey, KeyUsage, pki.Node);
    BuildKeyBag(pki.Node, Password, KeyLocalKeyID, bag.Node, pbeSHA1_3DES3, Iterations, CSPName, KeyFriendlyName);
    keys.Node = NewSequence();
    AddCopy(keys.Node, bag.Node);
    safe.Node = NewSequence();
    SafeContentsToContentInfo(keys.Node, Password, Iterations, ci.Node, pbeNone);
    // ci is copied into safe before it is reused, because the next SafeContentsToContentInfo
    // replaces ci.Node and so disposes of the first content info.
    AddCopy(safe.Node, ci.Node);
    certs.Node = NewSequence();
    for (const TPKCS12WriteItem& it : Items) {
        TNodeHolder value(DecodeFront(it.DER, true)), b;
        // Every item's DER must decode as one element, or the assertion stops the write.
        platform::Assert(value.Node != nullptr, "Assertion failure", kPkcs12Module);
        if (it.IsCRL)
            BuildCRLBag(value.Node, b.Node);
        else
            BuildCertBag(value.Node, it.LocalKeyID, it.FriendlyName, b.Node);
        AddCopy(certs.Node, b.Node);
    }
    SafeContentsToContentInfo(certs.Node, Password, Iterations, ci.Node, pbeSHA1RC2_40);
    AddCopy(safe.Node, ci.Node);
    BuildPFX(safe.Node, Password, Iterations, pfx.Node);
    return pfx.Node->ToDER();
}

}  // namespace tls
