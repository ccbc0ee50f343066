#pragma once
// Elliptic-curve schemes over prime fields: the named-curve OIDs, key
// records and key pairs, Diffie-Hellman with and without cofactor, the DSA
// and Nyberg-Rueppel signature primitives and scheme, and key agreement
// through the key derivations of MpKDF.
//
// Received data (peer points, signatures) that does not hold answers false;
// caller errors are assertion failures (module "MpEC"); schemes other than
// ECDSA and ECNR and hashes without class raise.
#include <cstdint>
#include <string>

#include "asn1/Asn1.h"
#include "crypto/SecUtils.h"
#include "mpint/MpECArith.h"
#include "pubkey/MpKDF.h"

namespace pubkey {

// Signature schemes of the EC records.
enum : uint8_t { ecsECDSA = 0, ecsECNR = 1 };

struct TECPrivateKeyRecord {
    uint8_t KeyKind = 0;
    uint8_t Scheme = ecsECDSA;
    mpint::TECCurve Curve;
    mpint::PMPInteger S = nullptr;
};

struct TECPublicKeyRecord {
    uint8_t KeyKind = 0;
    uint8_t Scheme = ecsECDSA;
    mpint::TECCurve Curve;
    mpint::TECPoint W;
};

bool ECCurveFromOID(const std::string& OID, mpint::TECCurve& Curve);
std::string ECCurveToOID(const mpint::TECCurve& Curve);

// The X9.62 prime-field type of explicit curve parameters.
inline constexpr const char* ECPrimeFieldOID = "1.2.840.10045.1.1";

// Explicit curve parameters (SEQUENCE {version, fieldID {prime-field, P},
// curve {a, b [, seed]}, base, order [, cofactor]}) into Curve. False for
// anything that is not a sound prime-field curve: another field type,
// integers of the wrong type or size, P or N not prime, A or B not below P,
// a base point off the curve. Parameters of a named curve give the named
// curve (with its fast arithmetic).
bool ECReadExplicitParameters(asn1::TASN1Struct* Params, mpint::TECCurve& Curve);
// Params (an untyped node) becomes the explicit parameters of Curve, version
// 1, the base point in the hybrid form, the integers as DER INTEGERs (the
// reader takes them unsigned, so the unsigned form reads as well).
void ECWriteExplicitParameters(asn1::TASN1Struct* Params, const mpint::TECCurve& Curve);

void ECDeallocPrivateKey(TECPrivateKeyRecord& Key);
void ECDeallocPublicKey(TECPublicKeyRecord& Key);
bool ECValidateKeyPair(const TECPrivateKeyRecord& Private, const TECPublicKeyRecord& Public);
void ECGenerateKeyPair(const mpint::TECCurve& Curve, TECPrivateKeyRecord& Private, mpint::TECPoint& W);
void ECPublicKeyFromPrivate(const TECPrivateKeyRecord& Private, TECPublicKeyRecord& Public);

void ECSVDP_DH(const TECPrivateKeyRecord& Private, const mpint::TECPoint& W, mpint::PMPInteger& z);
bool ECSVDP_DHC(const TECPrivateKeyRecord& Private, const mpint::TECPoint& W, mpint::PMPInteger& z);

void ECSP_DSA(const TECPrivateKeyRecord& Private, mpint::PMPInteger f, mpint::PMPInteger& r, mpint::PMPInteger& s);
void ECSP_NR(const TECPrivateKeyRecord& Private, mpint::PMPInteger f, mpint::PMPInteger& c, mpint::PMPInteger& d);
bool ECVP_DSA(const TECPublicKeyRecord& Public, mpint::PMPInteger r, mpint::PMPInteger s, mpint::PMPInteger f);
bool ECVP_NR(const TECPublicKeyRecord& Public, mpint::PMPInteger c, mpint::PMPInteger d, mpint::PMPInteger& f);

int32_t ECSSASignatureGenerationFromDigest(const TECPrivateKeyRecord& Private, const void* Digest, int32_t DigestLen,
                                           int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash);
int32_t ECSSASignatureGeneration(const TECPrivateKeyRecord& Private, const void* Data, int32_t DataLen,
                                 int32_t SigSize, void* Sig, bool DER, crypto::THashAlgorithm Hash);
bool ECSSASignatureVerificationFromDigest(const TECPublicKeyRecord& Public, const void* Digest, int32_t DigestLen,
                                          crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig);
bool ECSSASignatureVerification(const TECPublicKeyRecord& Public, const void* Data, int32_t DataLen,
                                crypto::THashAlgorithm Hash, bool DER, int32_t SigLen, const void* Sig);

// Agrees OutLen octets with the peer's point W by the KDF selector (the raw
// selector is refused here); false when W is not a point of the curve.
bool ECKeyAgreement(const TECPrivateKeyRecord& Private, const mpint::TECPoint& W, const void* P,
                    TAgreementData* Data, int32_t OutLen, void* Out, uint8_t Selector, crypto::THashAlgorithm Hash,
                    bool Cofactor, int32_t PLen);

}  // namespace pubkey
