#pragma once
// Discrete-logarithm schemes over a prime field: the domain (p, q, g, j),
// its validation and generation, key pairs, the DSA and Nyberg-Rueppel
// signature primitives and scheme, and Diffie-Hellman agreement through the
// key derivations of MpKDF.
//
// Received data (peer values, signatures) that does not hold answers false;
// caller errors are assertion failures (module "MpDL"); unsupported schemes
// and hashes without class raise.
#include <cstdint>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"
#include "pubkey/MpKDF.h"

namespace pubkey {

// Signature schemes (the second octet of a record's flags word).
enum : uint8_t { dlsDSA = 0, dlsNR = 1, dlsDSAEMSA1 = 2 };

struct TDLDomain {
    mpint::PMPInteger P = nullptr;
    mpint::PMPInteger Q = nullptr;
    mpint::PMPInteger G = nullptr;
    mpint::PMPInteger J = nullptr;  // (p - 1) / q; may be absent
};

struct TDLPrivateKeyRecord {
    uint32_t Flags = 0;
    TDLDomain Domain;
    mpint::PMPInteger X = nullptr;
};

struct TDLPublicKeyRecord {
    uint32_t Flags = 0;
    TDLDomain Domain;
    mpint::PMPInteger Y = nullptr;
};

inline uint8_t DLScheme(uint32_t Flags) { return uint8_t(Flags >> 8); }
inline uint32_t DLWithScheme(uint32_t Flags, uint8_t Scheme) { return (Flags & ~0xff00u) | (uint32_t(Scheme) << 8); }

void DLCopyDomain(TDLDomain& Dst, const TDLDomain& Src);
void DLDeallocDomain(TDLDomain& Domain);
void DLDeallocPrivateKey(TDLPrivateKeyRecord& Key);
void DLDeallocPublicKey(TDLPublicKeyRecord& Key);
bool DLSameDomain(const TDLDomain& A, const TDLDomain& B);
bool DLValidatePublicKey(const TDLPublicKeyRecord& Key);
bool DLValidateKeyPair(const TDLPrivateKeyRecord& Private, const TDLPublicKeyRecord& Public);
void DLGenerateParameters(uint32_t PBits, uint32_t QBits, TDLPrivateKeyRecord& Private, TDLPublicKeyRecord& Public);
void DLGenerateKeyPair(const TDLDomain& Domain, mpint::PMPInteger& X, mpint::PMPInteger& Y);
void DLGeneratePrivateKey(const TDLDomain& Domain, TDLPrivateKeyRecord& Private, mpint::PMPInteger& Y);
void DLPublicKeyFromPrivate(const TDLPrivateKeyRecord& Private, TDLPublicKeyRecord& Public);

void DLSP_DSA(const TDLPrivateKeyRecord& Private, mpint::PMPInteger f, mpint::PMPInteger& r, mpint::PMPInteger& s);
void DLSP_NR(const TDLPrivateKeyRecord& Private, mpint::PMPInteger f, mpint::PMPInteger& c, mpint::PMPInteger& d);
bool DLVP_DSA(const TDLPublicKeyRecord& Public, mpint::PMPInteger r, mpint::PMPInteger s, mpint::PMPInteger f);
bool DLVP_NR(const TDLPublicKeyRecord& Public, mpint::PMPInteger c, mpint::PMPInteger d, mpint::PMPInteger& f);

int32_t DLSSASignatureGenerationFromDigest(const TDLPrivateKeyRecord& Private, const void* Digest, int32_t DigestLen,
                                           int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash);
int32_t DLSSASignatureGeneration(const TDLPrivateKeyRecord& Private, const void* Data, int32_t DataLen,
                                 int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash);
bool DLSSASignatureVerificationFromDigest(const TDLPublicKeyRecord& Public, const void* Digest, int32_t DigestLen,
                                          crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig);
bool DLSSASignatureVerification(const TDLPublicKeyRecord& Public, const void* Data, int32_t DataLen,
                                crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig);

void DLSVDP_DH(const TDLPrivateKeyRecord& Private, mpint::PMPInteger Y, mpint::PMPInteger& z);
bool DLSVDP_DHC(const TDLPrivateKeyRecord& Private, mpint::PMPInteger Y, mpint::PMPInteger& z);
// Agrees OutLen octets with the peer's value Y by the KDF selector; false
// when Y is outside 2..p-2 or (without Cofactor) not of order q.
bool DLKeyAgreement(const TDLPrivateKeyRecord& Private, mpint::PMPInteger Y, TAgreementData* Data, int32_t OutLen,
                    void* Out, uint8_t Selector, crypto::THashAlgorithm Hash, bool Cofactor, int32_t PLen,
                    const void* P);

}  // namespace pubkey
