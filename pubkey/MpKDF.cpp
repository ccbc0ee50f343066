/*
 * Derives key material from a shared secret Z by hashing Z, an optional four-octet big-endian
 * counter and a parameter P, either once (KDF1, at most one digest) or for counters 1, 2, ...
 * (KDF2). The two OtherInfo forms check the framing at the start of P, move its leading part
 * behind Z and give KDF2 the rest as P. The ToKey wrappers run one derivation into a scratch
 * buffer and return its octets as a new secret key. DeriveAgreedKey picks a derivation by selector
 * and, given agreement data, then computes the key-confirmation MAC, whose HMAC key comes from the
 * OID form.
 */
#include "pubkey/MpKDF.h"

#include <string>

#include "pubkey/PkInternal.h"

namespace pubkey {

using namespace detail;
using namespace mpint;

namespace {

constexpr const char* kModule = "MpKDF";

// A null hash class means the algorithm is not supported; Text becomes the exception message.
crypto::THashClass HashOrRaise(crypto::THashAlgorithm Hash, const char* Text) {
    crypto::THashClass hc = crypto::HashClassOf(Hash);
    if (!hc) throw platform::Exception(Text);
    return hc;
}

void CheckBuffers(const void* Z, int32_t ZLen, const void* P, int32_t PLen, const void* Out, int32_t OutLen) {
    // Lengths are checked before pointers, and a pointer may be null only when its length is zero.
    Check(ZLen >= 0 && PLen >= 0 && OutLen >= 0, "Assertion failure", kModule);
    Check((ZLen == 0 || Z) && (PLen == 0 || P) && (OutLen == 0 || Out), "Assertion failure", kModule);
}

// Hash(Z || counter || P) for counters 1, 2, ... into Out; no counter when
// Counted is false.
void DeriveBlocks(crypto::THashClass hc, const void* Z, int32_t ZLen, const void* P, int32_t PLen, bool Counted,
                  void* Out, int32_t OutLen) {
    TBlock t(size_t(hc->DigestSize()));
    auto* out = static_cast<uint8_t*>(Out);
    int32_t done = 0;
    // Each round hashes into one reused digest-sized block and copies only what is still needed.
    // With a 20-octet digest and OutLen 50 the rounds copy 20, 20 and 10; OutLen 0 hashes nothing.
    for (uint32_t counter = 1; done < OutLen; ++counter) {
        auto h = hc->Create();
        if (ZLen) h->HashData(Z, ZLen);
        if (Counted) {
            // Counter 1 is hashed as the octets 00 00 00 01.
            uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8), uint8_t(counter)};
            h->HashData(c, 4);
        }
        if (PLen) h->HashData(P, PLen);
        h->Done(t.data());
        int32_t n = std::min<int32_t>(OutLen - done, hc->DigestSize());
        std::memcpy(out + done, t.data(), size_t(n));
        done += n;
    }
}

// KDF2 over Z' = Z || P[0, L - 4) and P' = P[L, PLen).
void KDF2Split(const void* Z, int32_t ZLen, const uint8_t* P, int32_t PLen, int32_t L, crypto::THashAlgorithm Hash,
               void* Out, int32_t OutLen) {
    // L is at least 6 in the OID form and at least 12 in the DER form, so L - 4 is positive. The
    // four octets P[L - 4, L) go into neither Z' nor P'.
    TBlock z(size_t(ZLen) + size_t(L - 4));
    if (ZLen) std::memcpy(z.data(), Z, size_t(ZLen));
    std::memcpy(z.data() + ZLen, P, size_t(L - 4));
    // KDF2 checks the hash and the buffers of the rearranged inputs.
    KDF2(z.data(), int32_t(z.size()), P + L, PLen - L, Hash, Out, OutLen);
}

// The constant text appended to the MAC input (0x92 is the apostrophe).
const char kValidationText[] =
    "This is an implementation validation message from DUT to KMVS to validate DUT\x92s implementation.";

}  // namespace

void KDF1(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash, void* Out,
          int32_t OutLen) {
    crypto::THashClass hc = HashOrRaise(Hash, "KDF1: Unsupported hash algorithm");
    CheckBuffers(Z, ZLen, P, PLen, Out, OutLen);
    // KDF1 yields a single digest, so a longer OutLen is rejected, not extended.
    Check(OutLen <= hc->DigestSize(), "Assertion failure", kModule);
    DeriveBlocks(hc, Z, ZLen, P, PLen, false, Out, OutLen);
}

void KDF2(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash, void* Out,
          int32_t OutLen) {
    crypto::THashClass hc = HashOrRaise(Hash, "KDF2: Unsupported hash algorithm");
    CheckBuffers(Z, ZLen, P, PLen, Out, OutLen);
    DeriveBlocks(hc, Z, ZLen, P, PLen, true, Out, OutLen);
}

void KDFDEROtherInfo(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash,
                     void* Out, int32_t OutLen) {
    const auto* p = static_cast<const uint8_t*>(P);
    Check(p && PLen >= 12, "Assertion failure", kModule);
    // Only single-octet DER lengths are read: p[1] and p[3] for the two SEQUENCEs, p[5] for the
    // OBJECT IDENTIFIER whose contents start at p[6].
    int32_t l1 = p[1], l2 = p[3], lo = p[5];
    // lo < PLen - 10 keeps p[6 + lo] and p[7 + lo] inside P.
    Check(p[0] == 0x30 && p[2] == 0x30 && p[4] == 0x06 && l1 <= PLen - 2 && l2 <= PLen - 10 && lo < PLen - 10,
          "Assertion failure", kModule);
    // After the OID come an OCTET STRING tag and length 4 at p[6 + lo] and p[7 + lo], then its
    // four contents ending at L. For lo = 9, L = 21: Z' = Z || P[0, 17) and P' = P[21, PLen).
    int32_t L = lo + 12;
    Check(L <= PLen && p[6 + lo] == 0x04 && p[7 + lo] == 0x04, "Assertion failure", kModule);
    KDF2Split(Z, ZLen, p, PLen, L, Hash, Out, OutLen);
}

void KDFOIDOtherInfo(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash,
                     void* Out, int32_t OutLen) {
    const auto* p = static_cast<const uint8_t*>(P);
    // P must begin with an OID tag whose length octet leaves room for the OID and four more
    // octets. For p[1] = 5, L = 11: Z' = Z || P[0, 7), P[7, 11) is dropped and P' = P[11, PLen).
    Check(p && PLen >= 6 && p[0] == 0x06 && p[1] <= PLen - 6, "Assertion failure", kModule);
    KDF2Split(Z, ZLen, p, PLen, p[1] + 6, Hash, Out, OutLen);
}

namespace {

using TKdfProc = void (*)(const void*, int32_t, const void*, int32_t, crypto::THashAlgorithm, void*, int32_t);

crypto::ISecretKeyRef ToKey(TKdfProc Kdf, const void* Z, int32_t ZLen, const void* P, int32_t PLen, int32_t OutLen,
                            crypto::THashAlgorithm Hash) {
    Check(OutLen >= 0, "Assertion failure", kModule);
    // The derived octets are copied into the key by SetKey.
    TBlock out{size_t(OutLen)};
    Kdf(Z, ZLen, P, PLen, Hash, out.data(), OutLen);
    crypto::ISecretKeyRef key = new crypto::TSecretKey();
    key->SetKey(out.data(), OutLen, 0);
    return key;
}

crypto::ISecretKeyRef KeyToKey(TKdfProc Kdf, const crypto::ISecretKey* Z, const crypto::ISecretKey* P,
                               int32_t OutLen, crypto::THashAlgorithm Hash) {
    Check(Z != nullptr, "Assertion failure", kModule);
    // A null P passes an empty parameter; the OtherInfo forms then fail their own check.
    return ToKey(Kdf, Z->Key(), Z->KeyLen(), P ? P->Key() : nullptr, P ? P->KeyLen() : 0, OutLen, Hash);
}

}  // namespace

crypto::ISecretKeyRef KDF2ToKey(const void* Z, int32_t ZLen, const void* P, int32_t PLen, int32_t OutLen,
                                crypto::THashAlgorithm Hash) {
    return ToKey(KDF2, Z, ZLen, P, PLen, OutLen, Hash);
}

crypto::ISecretKeyRef KDF2KeyToKey(const crypto::ISecretKey* Z, const crypto::ISecretKey* P, int32_t OutLen,
                                   crypto::THashAlgorithm Hash) {
    return KeyToKey(KDF2, Z, P, OutLen, Hash);
}

crypto::ISecretKeyRef KDFDEROtherInfoKeyToKey(const crypto::ISecretKey* Z, const crypto::ISecretKey* P,
                                              int32_t OutLen, crypto::THashAlgorithm Hash) {
    return KeyToKey(KDFDEROtherInfo, Z, P, OutLen, Hash);
}

crypto::ISecretKeyRef KDFOIDOtherInfoKeyToKey(const crypto::ISecretKey* Z, const crypto::ISecretKey* P,
                                              int32_t OutLen, crypto::THashAlgorithm Hash) {
    return KeyToKey(KDFOIDOtherInfo, Z, P, OutLen, Hash);
}

void KeyAgreementMAC(const void* Z, int32_t ZLen, TAgreementData& Data) {
    // OIDLen of at least 2 covers the OID's tag and length octet.
    Check(Data.OIDLen >= 2 && Data.OID && Data.Text1Len >= 0 && Data.Text2Len >= 0, "Assertion failure", kModule);
    // 20 is the SHA-1 digest size, the most the HMAC below can give.
    Check(Data.MacLen >= 0 && Data.MacLen <= 20 && (Data.MacLen == 0 || Data.Mac), "Assertion failure", kModule);
    std::string buf(reinterpret_cast<const char*>(Data.OID), size_t(Data.OIDLen));
    // Number is appended big-endian in four octets; head then marks the end of OID || Number.
    for (int shift = 24; shift >= 0; shift -= 8) buf.push_back(char(Data.Number >> shift));
    size_t head = buf.size();
    if (Data.Text1Len) buf.append(reinterpret_cast<const char*>(Data.Text1), size_t(Data.Text1Len));
    if (Data.Text2Len) buf.append(reinterpret_cast<const char*>(Data.Text2), size_t(Data.Text2Len));
    for (PMPInteger x : Data.Ints) {
        // A null integer gives one zero octet; any other takes its minimal big-endian length and
        // at least one octet, so 0x1234 (13 bits) takes 2.
        uint32_t n = x ? std::max<uint32_t>(1, (Bits(x) + 7) / 8) : 1;
        std::string v(n, '\0');
        if (x) I2OSP(x, v.data(), n);
        buf += v;
    }
    // The text is appended without its terminating zero.
    buf += kValidationText;
    TBlock key(64);
    // PLen is head, so with a well-formed OID p[1] + 6 equals head: the derivation hashes Z || OID
    // || counter, and the four Number octets fill the place dropped by KDF2Split. Only the last 20
    // of the 64 key octets are written here.
    KDFOIDOtherInfo(Z, ZLen, buf.data(), int32_t(head), crypto::haSHA1, key.data() + 44, 20);
    // The MAC covers everything after head: both texts, the integers and the validation text.
    crypto::HMACBuf(key.data(), 64, buf.data() + head, int32_t(buf.size() - head), crypto::haSHA1, Data.Mac,
                    Data.MacLen);
}

bool DeriveAgreedKey(uint8_t Selector, const void* Z, int32_t ZLen, TAgreementData* Data, int32_t OutLen, void* Out,
                     crypto::THashAlgorithm Hash, int32_t PLen, const void* P) {
    switch (Selector) {
        case kdfKDF1: KDF1(Z, ZLen, P, PLen, Hash, Out, OutLen); break;
        case kdfKDF2: KDF2(Z, ZLen, P, PLen, Hash, Out, OutLen); break;
        case kdfDEROtherInfo: KDFDEROtherInfo(Z, ZLen, P, PLen, Hash, Out, OutLen); break;
        case kdfOIDOtherInfo: KDFOIDOtherInfo(Z, ZLen, P, PLen, Hash, Out, OutLen); break;
        case kdfRaw:
            // The raw selector returns false before touching Out and before any MAC.
            if (ZLen != OutLen) return false;
            Check(OutLen == 0 || Out, "Assertion failure", kModule);
            if (OutLen) std::memcpy(Out, Z, size_t(OutLen));
            break;
        default: Check(false, "Assertion failure", kModule);
    }
    // The MAC is computed from Z itself, not from the derived key.
    if (Data) KeyAgreementMAC(Z, ZLen, *Data);
    return true;
}

}  // namespace pubkey
