#pragma once
// Integer-factorisation keys and schemes: the RSA1, RSA2 and Rabin-Williams
// primitives, the message encodings (OAEP with MGF1, PKCS #1 v1.5 block
// types 1 and 2, the X9.31 block, PSS with and without message recovery, the
// TLS block), the encryption and signature schemes, the signature OID
// tables, and the key records with their private operation, validation,
// generation and PKCS #1 conversion.
//
// Everything that depends on received data (ciphertexts, signatures, key
// structures) answers false; programming errors are assertion failures
// (module "MpIF"); unsupported hashes and short buffers raise.
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/SecUtils.h"
#include "mpint/MpArith.h"

namespace asn1 {
class TASN1Struct;
}

namespace pubkey {

using crypto::THashAlgorithm;
using mpint::PMPInteger;

// Primitive types.
enum : uint8_t { ifRSA1 = 0, ifRSA2 = 1, ifRW = 2 };
// Encryption scheme selectors.
enum : uint8_t { esEME1 = 0, esPKCS1v15 = 1, esNone = 2 };
// Signature scheme selectors.
enum : uint8_t { ssEMSA2 = 0, ssEMSA3 = 1, ssEMSA4 = 2, ssTLS = 3 };

struct TIFPublicKey;

// A key kept elsewhere (representation 3): performs the private operations
// on behalf of a key object. No such class is part of the program; the key
// ring passes on whatever class it was configured with.
class TIFExternalKey {
public:
    virtual ~TIFExternalKey() = default;
    virtual std::string KeyIdentifier() = 0;
    virtual int32_t KeySize() = 0;
    virtual bool PrivateOperation(PMPInteger C, PMPInteger& M) = 0;
    virtual bool Sign(const void* Digest, int32_t DigestLen, int32_t SigSize, void* Sig, bool EmptyMessage,
                      uint8_t Scheme, THashAlgorithm MGFHash, THashAlgorithm Hash, int32_t& SigLen) = 0;
    virtual bool Decrypt(const void* Data, int32_t DataLen, const void* P, int32_t PLen, THashAlgorithm Hash,
                         THashAlgorithm MGFHash, uint8_t Scheme, void* Out, int32_t& OutLen) = 0;
    virtual bool Validate(const TIFPublicKey& Public) = 0;
    virtual bool Load(const std::string& Identifier) = 0;
};
// The class of external keys: its virtual constructor.
using TIFExternalKeyClass = std::unique_ptr<TIFExternalKey> (*)();

// In-memory public key record. The integers belong to the record.
struct TIFPublicKey {
    uint8_t PType = ifRSA1;
    PMPInteger N = nullptr;
    PMPInteger E = nullptr;

    TIFPublicKey() = default;
    ~TIFPublicKey();
    TIFPublicKey(const TIFPublicKey&) = delete;
    TIFPublicKey& operator=(const TIFPublicKey&) = delete;
};

// What the private operation keeps between calls (see TIFPrivateKey::State).
struct TIFPrivateState;
struct TIFPrivateStateRelease {
    void operator()(TIFPrivateState* State) const;
};

// In-memory private key record.
//   Representation 0: N, D.
//   Representation 1: P, Q, DP = D mod (P - 1), DQ = D mod (Q - 1), QInv = Q^-1 mod P.
//   Representation 2: P, Q, D.
//   Representation 3: External.
// E (the public exponent when known) and the blinding pair are not part of the
// key value: they serve the blinding of the private operation.
struct TIFPrivateKey {
    uint8_t PType = ifRSA1;
    uint8_t Representation = 0;
    PMPInteger N = nullptr, D = nullptr;
    PMPInteger P = nullptr, Q = nullptr, DP = nullptr, DQ = nullptr, QInv = nullptr;
    std::unique_ptr<TIFExternalKey> External;
    PMPInteger E = nullptr;
    PMPInteger BlindA = nullptr;  // r^e mod n
    PMPInteger BlindB = nullptr;  // r^-1 mod n
    bool ETried = false;          // E was looked for and could not be found
    // The moduli's Montgomery constants and the blinding pair in Montgomery
    // form, kept for the next call on the vector instructions; secret (R^2 mod
    // p reveals p), wiped with the key and never shared.
    std::unique_ptr<TIFPrivateState, TIFPrivateStateRelease> State;

    TIFPrivateKey() = default;
    ~TIFPrivateKey();
    TIFPrivateKey(const TIFPrivateKey&) = delete;
    TIFPrivateKey& operator=(const TIFPrivateKey&) = delete;
};

// ---------------------------------------------------------------- records

void IFDeallocPrivateKey(TIFPrivateKey& Key);
void IFDeallocPublicKey(TIFPublicKey& Key);
// Copies of the integers (not the external object).
void IFCopyPrivateKey(const TIFPrivateKey& Source, TIFPrivateKey& Dest);
// Bits of the modulus (n = p q when n is not stored; the external key's size).
uint32_t IFPrivateKeyBits(const TIFPrivateKey& Key);

// ---------------------------------------------------------------- primitives

// m^e mod n. Asserts an RSA1/RSA2 key and 0 < m < n.
void IFEP_RSA(const TIFPublicKey& Key, PMPInteger M, PMPInteger& C);
// The private operation c^d mod n by representation, blinded. False: no
// result (c not below n, or an external key refused).
bool IFDP_RSA(TIFPrivateKey& Key, PMPInteger C, PMPInteger& M);
void IFSP_RSA1(TIFPrivateKey& Key, PMPInteger F, PMPInteger& S);
bool IFVP_RSA1(const TIFPublicKey& Key, PMPInteger S, PMPInteger& F);
void IFSP_RSA2(TIFPrivateKey& Key, PMPInteger F, PMPInteger& S);
bool IFVP_RSA2(const TIFPublicKey& Key, PMPInteger S, PMPInteger& F);
void IFSP_RW(TIFPrivateKey& Key, PMPInteger F, PMPInteger& S);
bool IFVP_RW(const TIFPublicKey& Key, PMPInteger S, PMPInteger& F);

// ---------------------------------------------------------------- encodings

void MGF1(const void* Seed, int32_t SeedLen, THashAlgorithm Hash, int32_t MaskLen, void* Out);

void EME1Encoding(const void* M, int32_t MLen, const void* P, int32_t PLen, THashAlgorithm Hash,
                  THashAlgorithm MGFHash, uint32_t ModBits, PMPInteger& Result);
bool EME1Decoding(PMPInteger M, const void* P, int32_t PLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                  uint32_t ModBits, void* Out, int32_t& OutLen);
void PKCS1v15Type2Encoding(const void* M, int32_t MLen, uint32_t ModBits, PMPInteger& Result);
bool PKCS1v15Type2Decoding(PMPInteger M, uint32_t ModBits, void* Out, int32_t& OutLen);

void EMSA2(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits, bool EmptyMessage,
           PMPInteger& Result);
bool EMSA2Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits,
                       bool EmptyMessage, PMPInteger M);
void EMSA3(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits, PMPInteger& Result);
bool EMSA3Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, uint32_t ModBits,
                       PMPInteger M);
void EMSATLS(const void* Digest, int32_t DigestLen, uint32_t ModBits, PMPInteger& Result);
bool EMSATLSVerification(const void* Digest, int32_t DigestLen, uint32_t ModBits, PMPInteger M);
void EMSR3(const void* M1, int32_t M1Len, const void* Digest, int32_t DigestLen, THashAlgorithm Hash,
           THashAlgorithm MGFHash, int32_t SaltLen, uint32_t ModBits, PMPInteger& Result);
// Recovers M1 into Out (OutLen: in its room, out its length).
bool EMSR3Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                       int32_t SaltLen, uint32_t ModBits, PMPInteger M, void* Out, int32_t& OutLen);
void EMSA4(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash, uint32_t ModBits,
           PMPInteger& Result);
bool EMSA4Verification(const void* Digest, int32_t DigestLen, THashAlgorithm Hash, THashAlgorithm MGFHash,
                       uint32_t ModBits, PMPInteger M);

// ---------------------------------------------------------------- schemes

// Writes the ciphertext in the modulus length; OutLen := that length, or 0
// when it does not fit OutLen.
int32_t IFESEncryption(const TIFPublicKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                       THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out, int32_t& OutLen);
// Every failure (bad length, bad padding, bad label hash, message too long
// for Out) takes the same path and answers false.
bool IFESDecryption(TIFPrivateKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                    THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out, int32_t& OutLen);
bool IFESDecryption(TIFPrivateKey& Key, const void* Data, int32_t DataLen, THashAlgorithm Hash, uint8_t Scheme,
                    void* Out, int32_t& OutLen);
// The same, true only when the message has exactly ExpectedLen octets; that
// test joins the others on the one failure path.
bool IFESDecryptionExpecting(TIFPrivateKey& Key, const void* Data, int32_t DataLen, const void* P, int32_t PLen,
                             THashAlgorithm Hash, THashAlgorithm MGFHash, uint8_t Scheme, void* Out,
                             int32_t ExpectedLen);

// Signatures are written in the modulus length (left-padded with zeros).
int32_t IFSSASignatureGenerationFromDigest(TIFPrivateKey& Key, const void* Digest, int32_t DigestLen,
                                           int32_t SigSize, void* Sig, bool EmptyMessage, uint8_t Scheme,
                                           THashAlgorithm MGFHash, THashAlgorithm Hash);
int32_t IFSSASignatureGeneration(TIFPrivateKey& Key, const void* Data, int32_t DataLen, int32_t SigSize, void* Sig,
                                 uint8_t Scheme, THashAlgorithm MGFHash, THashAlgorithm Hash);
bool IFSSASignatureVerificationFromDigest(const TIFPublicKey& Key, const void* Digest, int32_t DigestLen,
                                          bool EmptyMessage, uint8_t Scheme, THashAlgorithm MGFHash,
                                          THashAlgorithm Hash, int32_t SigLen, const void* Sig);
bool IFSSASignatureVerification(const TIFPublicKey& Key, const void* Data, int32_t DataLen, uint8_t Scheme,
                                THashAlgorithm MGFHash, THashAlgorithm Hash, int32_t SigLen, const void* Sig);

std::string RSASignatureOIDFromHash(THashAlgorithm Hash);
bool HashFromRSASignatureOID(const std::string& OID, THashAlgorithm& Hash);

// ---------------------------------------------------------------- keys

bool IFValidatePrivateKey(TIFPrivateKey& Private, const TIFPublicKey& Public);
void IFGenerateKey(uint32_t Bits, uint8_t Representation, bool Strong, bool ExactHalves, TIFPublicKey& Public,
                   TIFPrivateKey& Private);
void IFGenerateKeyRW(uint32_t Bits, uint8_t Representation, bool Strong, TIFPublicKey& Public,
                     TIFPrivateKey& Private);
void IFPublicKeyFromPrivate(const TIFPrivateKey& Private, TIFPublicKey& Public, bool UsePhi);
// PKCS #1 RSAPrivateKey. Struct is replaced by a new SEQUENCE node (the
// caller releases it).
bool IFPrivateKeyToRSAPrivateKey(const TIFPrivateKey& Private, asn1::TASN1Struct*& Struct);
bool RSAPrivateKeyToIFPrivateKey(asn1::TASN1Struct* Struct, TIFPrivateKey& Private);

// Whether the processor has the 52-bit vector multiply-add instructions that
// the private and public operations use when they may (the tests run both
// ways; switching off takes the general big-integer routines).
bool IFVectorArithmeticSupported();
void SetIFVectorArithmeticEnabled(bool Enabled);

// Random octets from the process's random source.
void IFRandomOctets(void* Buf, int32_t Count);

}  // namespace pubkey
