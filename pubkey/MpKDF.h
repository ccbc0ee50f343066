#pragma once
// Key derivation from a shared secret Z: KDF1, KDF2, the forms whose
// parameter is a DER OtherInfo or begins with an OBJECT IDENTIFIER, the
// selector that picks one of them (or the raw Z), and the key-confirmation
// MAC over a block of agreement data.
#include <cstdint>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"

namespace pubkey {

// KDF selectors.
enum : uint8_t { kdfKDF1 = 0, kdfKDF2 = 1, kdfDEROtherInfo = 2, kdfOIDOtherInfo = 3, kdfRaw = 4 };

// Agreement data of the key-confirmation MAC; the parties the fields stand
// for are the caller's business. The tag goes to Mac (MacLen octets).
struct TAgreementData {
    const uint8_t* OID = nullptr;  // DER: tag, one length octet, contents
    int32_t OIDLen = 0;
    uint32_t Number = 0;
    const uint8_t* Text1 = nullptr;
    int32_t Text1Len = 0;
    const uint8_t* Text2 = nullptr;
    int32_t Text2Len = 0;
    mpint::PMPInteger Ints[4] = {nullptr, nullptr, nullptr, nullptr};
    uint8_t* Mac = nullptr;
    int32_t MacLen = 0;
};

void KDF1(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash, void* Out,
          int32_t OutLen);
void KDF2(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash, void* Out,
          int32_t OutLen);
void KDFDEROtherInfo(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash,
                     void* Out, int32_t OutLen);
void KDFOIDOtherInfo(const void* Z, int32_t ZLen, const void* P, int32_t PLen, crypto::THashAlgorithm Hash,
                     void* Out, int32_t OutLen);

// The same derivations into a new secret key of OutLen octets; the KeyToKey
// forms take Z and P from the octets of two secret keys.
crypto::ISecretKeyRef KDF2ToKey(const void* Z, int32_t ZLen, const void* P, int32_t PLen, int32_t OutLen,
                                crypto::THashAlgorithm Hash);
crypto::ISecretKeyRef KDF2KeyToKey(const crypto::ISecretKey* Z, const crypto::ISecretKey* P, int32_t OutLen,
                                   crypto::THashAlgorithm Hash);
crypto::ISecretKeyRef KDFDEROtherInfoKeyToKey(const crypto::ISecretKey* Z, const crypto::ISecretKey* P,
                                              int32_t OutLen, crypto::THashAlgorithm Hash);
crypto::ISecretKeyRef KDFOIDOtherInfoKeyToKey(const crypto::ISecretKey* Z, const crypto::ISecretKey* P,
                                              int32_t OutLen, crypto::THashAlgorithm Hash);

void KeyAgreementMAC(const void* Z, int32_t ZLen, TAgreementData& Data);
// Derives OutLen octets from Z by the selector; with Data, the MAC follows.
// False only for the raw selector when ZLen differs from OutLen.
bool DeriveAgreedKey(uint8_t Selector, const void* Z, int32_t ZLen, TAgreementData* Data, int32_t OutLen, void* Out,
                     crypto::THashAlgorithm Hash, int32_t PLen, const void* P);

}  // namespace pubkey
